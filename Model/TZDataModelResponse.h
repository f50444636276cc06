// UtilTZ::Model::TZDataModelResponse: the response object that the page
// model hands to ITZDataModelCallback::OnResponse; a value carrier of the
// request id, result code, model name, page result handle and needOffLine.
//
// SetModelName keeps a byte-exact copy (embedded NULs included); the BSTR
// already held is left alone; a null name clears it. When the copy cannot be
// allocated the name is null and ATL::CAtlException(E_OUTOFMEMORY) is thrown.
// The getters are described with ITZDataModelResponse.
//
// Ownership: made and destroyed by the model's main-thread delivery, which
// is its only owner; destroying it releases the data handle, then the name.
//
// Thread-safety: main thread only; no lock.
#ifndef TZ_MODEL_TZ_DATA_MODEL_RESPONSE_H_
#define TZ_MODEL_TZ_DATA_MODEL_RESPONSE_H_

#include "Model/ITZDataModelCallback.h"
#include "platform/atl/ccombstr.h"
#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

class TZDataModelResponse final : public ITZDataModelResponse {
 public:
  TZDataModelResponse(int requestId, int resultCode, UtilTZ::Data::TZDataPtr data,
                      bool needOffLine);
  TZDataModelResponse(const TZDataModelResponse&) = delete;
  TZDataModelResponse& operator=(const TZDataModelResponse&) = delete;

  void SetModelName(const ATL::CComBSTR& modelName);

  int GetRequestId() override;
  int GetResultCode() override;
  void GetModelName(BSTR* modelName) override;
  UtilTZ::Data::TZDataPtr GetData() override;
  bool IsNeedOffLine() override;

 private:
  int m_requestId;
  int m_resultCode;
  bool m_needOffLine;
  ATL::CComBSTR m_modelName;
  UtilTZ::Data::TZDataPtr m_data;
};

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_TZ_DATA_MODEL_RESPONSE_H_

/*
 * Holds the values given at construction, plus a model name that can be set afterwards, and hands
 * them back through getters.
 */
#include "Model/TZDataModelResponse.h"

#include <utility>

namespace UtilTZ {
namespace Model {

// The handle arrives by value and is moved into the member, so storing it takes no further copy.
TZDataModelResponse::TZDataModelResponse(int requestId, int resultCode,
                                         UtilTZ::Data::TZDataPtr data, bool needOffLine)
    : m_requestId(requestId),
      m_resultCode(resultCode),
      m_needOffLine(needOffLine),
      m_data(std::move(data)) {}

void TZDataModelResponse::SetModelName(const ATL::CComBSTR& modelName) {
  m_modelName.AssignBSTR(modelName.m_str);
}

int TZDataModelResponse::GetRequestId() { return m_requestId; }

int TZDataModelResponse::GetResultCode() { return m_resultCode; }

// Copy allocates a new BSTR that the caller must free, so it stays valid after this response is
// destroyed.
void TZDataModelResponse::GetModelName(BSTR* modelName) {
  // Without a name the caller's BSTR keeps what it held.
  if (modelName == nullptr || !m_modelName) return;
  *modelName = m_modelName.Copy();
}

UtilTZ::Data::TZDataPtr TZDataModelResponse::GetData() { return m_data; }

bool TZDataModelResponse::IsNeedOffLine() { return m_needOffLine; }

}  // namespace Model
}  // namespace UtilTZ

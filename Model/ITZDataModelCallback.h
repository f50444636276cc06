// The host's side of the page model: the callback that it implements and the
// response object that the model hands to it.
//
// ITZDataModelCallback (implemented by the host, not owned by the model):
//   - OnResponse(response): once for every delivered response, on the main
//     thread. The model is no longer requesting, so the host may call
//     Request from inside. `response` is valid only during the call: copy
//     out what is needed later (the numbers, GetData's handle, the BSTR of
//     GetModelName).
//   - OnPendingRequestStarted(requestId): after OnResponse, when a queued ask
//     left the queue; the id the request manager gave it, or 0 when it was
//     queued again instead of being sent.
//   The callback must stay valid for as long as a model may call it: until
//   SetCallback(nullptr), or until the model is destroyed (which can be after
//   the host released its last reference, when a response is still on its way).
//
// ITZDataModelResponse (made by the model; not counted, not deleted by the host):
//   GetRequestId, GetResultCode (as the request manager reported it),
//   GetModelName (a new BSTR for the caller to free; nothing is written when
//   the response has no name, null when the copy cannot be allocated),
//   GetData (a new handle of the page result object, which the host may keep),
//   IsNeedOffLine (the flag of the request answered).
//
// Thread-safety: both are used on the main thread only.
#ifndef TZ_MODEL_ITZ_DATA_MODEL_CALLBACK_H_
#define TZ_MODEL_ITZ_DATA_MODEL_CALLBACK_H_

#include "platform/atl/bstr.h"
#include "platform/data/data_ptr.h"

namespace UtilTZ {
namespace Model {

class ITZDataModelResponse {
 public:
  virtual int GetRequestId() = 0;
  virtual int GetResultCode() = 0;
  virtual void GetModelName(BSTR* modelName) = 0;
  virtual UtilTZ::Data::TZDataPtr GetData() = 0;
  virtual bool IsNeedOffLine() = 0;

 protected:
  // The model owns every response; the host never deletes one.
  ~ITZDataModelResponse() = default;
};

class ITZDataModelCallback {
 public:
  virtual ~ITZDataModelCallback() = default;

  virtual void OnResponse(ITZDataModelResponse* response) = 0;
  virtual void OnPendingRequestStarted(int requestId) = 0;
};

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_ITZ_DATA_MODEL_CALLBACK_H_

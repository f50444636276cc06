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
//   Both are called on the main thread only, never inside the host's own
//   call of Request but for one case: a Request that finds the previous
//   response lost sends the oldest queued ask and reports it from inside.
//   What a call throws is logged by the model and ends that call only.
//   The callback must stay valid for as long as a model may call it: until
//   SetCallback(nullptr) on the main thread, or until the host's last Release
//   of the model has returned, on whatever thread; no call begins after
//   that, so the host may free the callback at once. A Release inside a
//   call, on whichever path it came (a delivery, a recovery, the host's own
//   Request), is safe: the model ends only after its part of the call.
//   A last Release made on another thread while the main thread runs the
//   code of one of these calls returns after that code has returned: a
//   callback must not wait for a thread that makes the last Release. While
//   the callback is inside a call of its own into the model (Request,
//   RemoveOfflineModule) it does not count as running, and such a Release
//   returns at once: a callback that another thread may let go of must not
//   use its own object after such a call.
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

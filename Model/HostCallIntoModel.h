// PageServiceGetPageModel::HostCallIntoModel: the scope of one call of the
// host's into the page model (Request, RemoveOfflineModule), made on the
// main thread.
//
// For the length of the call it holds a reference of the model's own, so
// that a Release made inside the call (by a callback that the call reaches,
// a log sink, the request manager's hand-over) ends the model only once the
// call is over; it is not counted as anything of the model's on its way (it
// delivers nothing). Made inside one of the host's callbacks, it stops
// counting that callback as running until the call returns: what runs
// meanwhile is the model's work, which the host's last Release on another
// thread must not wait for, since the thread that runs it may be waiting for
// that Release (a log sink that joins it, a lock it holds).
//
// Thread-safety: main thread only; the caller holds a reference.
#ifndef TZ_MODEL_HOST_CALL_INTO_MODEL_H_
#define TZ_MODEL_HOST_CALL_INTO_MODEL_H_

#include "Model/PageServiceGetPageModel.h"

namespace UtilTZ {
namespace Model {

class PageServiceGetPageModel::HostCallIntoModel {
 public:
  explicit HostCallIntoModel(PageServiceGetPageModel* model);
  ~HostCallIntoModel();

  HostCallIntoModel(const HostCallIntoModel&) = delete;
  HostCallIntoModel& operator=(const HostCallIntoModel&) = delete;

 private:
  PageServiceGetPageModel* const model_;
  int pausedHostCalls_ = 0;  // the callback's calls counted when this one began
};

}  // namespace Model
}  // namespace UtilTZ

#endif  // TZ_MODEL_HOST_CALL_INTO_MODEL_H_

// The stand-in host's ITZDataModelCallback: copies out what each response
// carries (the response object lives only during OnResponse) and notes the
// ids of queued asks that the model started.
//
// Thread-safety: the model calls it on the main thread only, and the host
// reads it there.
#ifndef TZ_EXAMPLES_HOST_CALLBACK_H_
#define TZ_EXAMPLES_HOST_CALLBACK_H_

#include <memory>
#include <string>
#include <vector>

#include "Model/ITZDataModelCallback.h"
#include "host_events.h"
#include "platform/data/data_ptr.h"

namespace tzhost {

struct DeliveredResponse {
  int requestId = 0;
  int resultCode = 0;
  bool hasModelName = false;
  std::string modelName;  // UTF-8
  bool needOffLine = false;
  UtilTZ::Data::TZDataPtr pageResult;  // kept past OnResponse
};

class HostCallback : public UtilTZ::Model::ITZDataModelCallback {
 public:
  explicit HostCallback(std::shared_ptr<HostEvents> events) : events_(std::move(events)) {}

  void OnResponse(UtilTZ::Model::ITZDataModelResponse* response) override;
  void OnPendingRequestStarted(int requestId) override;

  const std::vector<DeliveredResponse>& Responses() const { return responses_; }
  const std::vector<int>& StartedRequestIds() const { return started_; }

 private:
  std::shared_ptr<HostEvents> events_;
  std::vector<DeliveredResponse> responses_;
  std::vector<int> started_;
};

}  // namespace tzhost

#endif  // TZ_EXAMPLES_HOST_CALLBACK_H_

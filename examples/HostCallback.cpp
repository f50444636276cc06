/*
 * Turns the model's callbacks into records and event lines. OnResponse reads what the host needs
 * out of the response object into a DeliveredResponse, and OnPendingRequestStarted keeps the ids
 * it is given. The report later reads both lists, in the order of the calls.
 */
#include "HostCallback.h"

#include "platform/atl/ccombstr.h"
#include "platform/channel/text_conversion.h"

namespace tzhost {

void HostCallback::OnResponse(UtilTZ::Model::ITZDataModelResponse* response) {
  DeliveredResponse delivered;
  delivered.requestId = response->GetRequestId();
  delivered.resultCode = response->GetResultCode();
  delivered.needOffLine = response->IsNeedOffLine();
  delivered.pageResult = response->GetData();

  ATL::CComBSTR name;  // frees the copy that GetModelName hands over
  response->GetModelName(&name);
  // Keeps a null name apart from an empty one: the event line shows "" for both, but the JSON
  // report writes null when hasModelName is not set.
  if (!!name) {
    delivered.hasModelName = true;
    delivered.modelName = UtilTZ::Base::Utf16ToUtf8(name.m_str, name.Length());
  }

  events_->Add("request " + std::to_string(delivered.requestId) + ": delivered (result code " +
               std::to_string(delivered.resultCode) + ", model name \"" + delivered.modelName +
               "\", needOffLine " + (delivered.needOffLine ? "true" : "false") + ")");
  // Moved in last, since building the event line still reads the record.
  responses_.push_back(std::move(delivered));
}

void HostCallback::OnPendingRequestStarted(int requestId) {
  started_.push_back(requestId);
  events_->Add(requestId != 0 ? "request " + std::to_string(requestId) + ": queued ask started"
                              : std::string("a queued ask went back to the queue (request id 0)"));
}

}  // namespace tzhost

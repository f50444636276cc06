// UtilTZ::Network::PBMeesageTZRequestTask<T>: a request task for the request
// manager that carries one protobuf request message of type T, a command
// path, a service name and four flags.
//
// What the task answers the request manager:
//   - GetRequestType: 1.
//   - GetCommand / GetServiceName: a new BSTR (the caller frees it), a
//     byte-exact copy of the string set; null when none was set or when the
//     copy cannot be allocated.
//   - GetBodySize: the message's serialized size, computed afresh; the
//     caller's value is left as it was when the task holds no message.
//   - SerializeBody: the message serialized into the first bytes of the
//     buffer; false when the task holds no message or the buffer is smaller
//     than the serialized size.
//   - IsNeedOffLine / GetRequestFlag: the flags the creator set.
//   - GetExtraParam: a new empty BSTR (not null); raises
//     ATL::CAtlException(E_OUTOFMEMORY) when it cannot be allocated.
//   - GetOptionA / GetOptionB: true, always.
// Every BSTR out-operation writes nothing through a null out-pointer.
//
// SetCommand / SetServiceName copy the text up to its NUL (null text gives a
// null string; the string already held is left alone). When the copy cannot
// be allocated the member is null and ATL::CAtlException(E_OUTOFMEMORY) is
// raised. SetRequest shares the message with its other holders.
//
// Thread-safety: the creator fills the task (message, strings, the two flags)
// before handing it over; from then on nothing writes it, and the request
// manager and the response handling read it from their own threads without a
// lock. References are counted atomically (UnknownObjectImpl).
#ifndef TZ_MODEL_PB_MEESAGE_TZ_REQUEST_TASK_H_
#define TZ_MODEL_PB_MEESAGE_TZ_REQUEST_TASK_H_

#include <memory>

#include "Model/RequestInterfaceIds.h"
#include "Model/UnknownObjectImpl.h"
#include "platform/atl/atl_exception.h"
#include "platform/atl/bstr.h"
#include "platform/atl/ccombstr.h"
#include "platform/data/request_manager.h"

namespace UtilTZ {
namespace Network {

template <typename T>
class PBMeesageTZRequestTask : public Base::UnknownObjectImpl<ITZRequestTask> {
 public:
  PBMeesageTZRequestTask() = default;

  void STDMETHODCALLTYPE GetRequestType(int* type) override {
    if (type != nullptr) *type = 1;
  }

  void STDMETHODCALLTYPE GetCommand(BSTR* command) override {
    if (command != nullptr) *command = m_command.Copy();
  }

  void STDMETHODCALLTYPE GetServiceName(BSTR* serviceName) override {
    if (serviceName != nullptr) *serviceName = m_serviceName.Copy();
  }

  void STDMETHODCALLTYPE GetBodySize(int* size) override {
    if (size == nullptr || !m_request) return;
    *size = static_cast<int>(m_request->ByteSizeLong());
  }

  bool STDMETHODCALLTYPE SerializeBody(void* buffer, int size) override {
    if (!m_request || size < 0) return false;
    // A null buffer can only take an empty message.
    if (buffer == nullptr && size != 0) return false;
    return m_request->SerializeToArray(buffer, size);
  }

  bool STDMETHODCALLTYPE IsNeedOffLine() override { return m_needOffLine; }
  bool STDMETHODCALLTYPE GetRequestFlag() override { return m_requestFlag; }

  void STDMETHODCALLTYPE GetExtraParam(BSTR* extraParam) override {
    if (extraParam == nullptr) return;
    BSTR empty = SysAllocString(L"");
    if (empty == nullptr) ATL::AtlThrow(E_OUTOFMEMORY);
    *extraParam = empty;
  }

  bool STDMETHODCALLTYPE GetOptionA() override { return m_optionA; }
  bool STDMETHODCALLTYPE GetOptionB() override { return m_optionB; }

  void SetCommand(const wchar_t* command) { m_command = command; }
  void SetServiceName(const wchar_t* serviceName) { m_serviceName = serviceName; }

  void SetRequest(const std::shared_ptr<T>& request) { m_request = request; }
  std::shared_ptr<T> GetRequest() const { return m_request; }

 protected:
  ~PBMeesageTZRequestTask() override = default;

 private:
  bool m_optionA = true;
  bool m_optionB = true;

 public:
  // Written by the creator after construction, before the hand-over.
  bool m_needOffLine = false;
  bool m_requestFlag = false;

 private:
  ATL::CComBSTR m_command;
  ATL::CComBSTR m_serviceName;
  std::shared_ptr<T> m_request;
};

}  // namespace Network
}  // namespace UtilTZ

#endif  // TZ_MODEL_PB_MEESAGE_TZ_REQUEST_TASK_H_

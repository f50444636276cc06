// The interface ids that the request manager's interfaces answer in
// QueryInterface, for objects built on UtilTZ::Base::UnknownObjectImpl.
//
// Thread-safety: constants only.
#ifndef TZ_MODEL_REQUEST_INTERFACE_IDS_H_
#define TZ_MODEL_REQUEST_INTERFACE_IDS_H_

#include "Model/UnknownObjectImpl.h"
#include "platform/data/request_manager.h"

namespace UtilTZ {
namespace Base {

template <>
struct InterfaceTraits<Network::ITZRequestTask> {
  static const IID& Id() { return Network::IID_ITZRequestTask; }
};

template <>
struct InterfaceTraits<Network::ITZRequestCallback> {
  static const IID& Id() { return Network::IID_ITZRequestCallback; }
};

}  // namespace Base
}  // namespace UtilTZ

#endif  // TZ_MODEL_REQUEST_INTERFACE_IDS_H_

// The component's membership of the sign-on bus (slots 25, 27 and 28).
#include "host/bus_bridge.h"
#include "host/zephlock.h"

namespace zl::host {

nsresult zephlock::StartNamedPipeServer(PRBool* ret) {
  if (ret) *ret = 1;  // script learns the outcome from the pipeinitdone message
  host::StartNamedPipeServer();
  return NS_OK;
}

nsresult zephlock::SendNamedPipeMessageToAll(const nsACString& message, PRBool* ret) {
  if (ret) *ret = 1;  // refusals of the bus are not reported to script
  host::SendNamedPipeMessageToAll(ReadHostSecret(message));  // a login carries a password
  return NS_OK;
}

nsresult zephlock::NamedPipeNumClients(int32_t* ret) {
  if (ret) *ret = host::NamedPipeNumClients();
  return NS_OK;
}

}  // namespace zl::host

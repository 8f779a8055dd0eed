// The component's membership of the sign-on bus.
#include "host/zephlock.h"

namespace zl::host {

nsresult zephlock::StartNamedPipeServer(PRBool* ret) {
  if (ret) *ret = 1;
  return NS_OK;
}

nsresult zephlock::SendNamedPipeMessageToAll(const nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::NamedPipeNumClients(int32_t* ret) {
  if (ret) *ret = -1;
  return NS_OK;
}

}  // namespace zl::host

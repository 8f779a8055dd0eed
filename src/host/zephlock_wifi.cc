// Wi-Fi profile exchange through the product's Wi-Fi key tool.
#include "crypto/secure_wipe.h"
#include "host/zephlock.h"
#include "wifi/wifi_exchange.h"

namespace zl::host {

nsresult zephlock::wlan_works(PRBool* ret) {
  if (ret) *ret = wifi::WlanServiceUsable() ? 1 : 0;
  return NS_OK;
}

nsresult zephlock::wlan_has_exe(PRBool* ret) {
  if (ret) *ret = wifi::findWifiTool().empty() ? 0 : 1;
  return NS_OK;
}

nsresult zephlock::wlan_pull_csv(nsACString& out) {
  std::string csv = wifi::PullCsv();
  AssignHostString(out, csv);
  crypto::WipeString(csv);
  return NS_OK;
}

nsresult zephlock::wlan_push(const nsACString& text) {
  std::string notes = ReadHostString(text);
  wifi::Push(notes);
  crypto::WipeString(notes);
  return NS_OK;
}

}  // namespace zl::host

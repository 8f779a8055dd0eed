// Desktop services: resources, toolbar hooks, idle time and programs.
#include "host/zephlock.h"

namespace zl::host {

nsresult zephlock::GetStringResource(const nsACString&, int32_t, nsACString&) {
  return 1;
}

nsresult zephlock::GetImageResource(const nsACString&, int32_t, nsACString&) {
  return 1;
}

nsresult zephlock::GetAdditionalToolbarImages(int32_t, const char*, nsACString&) {
  return NS_OK;
}

nsresult zephlock::AdditionalToolbarImagesClick(int32_t) {
  return 0;
}

nsresult zephlock::ZLShowZephlockSearch(int32_t, const char*, int32_t* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::ZLSearchCoordinates(int32_t, const char*, int32_t, int32_t, int32_t, int32_t, int32_t* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::ZLGetIdleTimeTicks(int32_t* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::launch_importer(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::run_file(const nsACString&) {
  return NS_OK;
}

}  // namespace zl::host

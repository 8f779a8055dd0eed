/*
 * Resolves libsystemd's sd-bus functions at run time into one table of function pointers shared by
 * the whole process. The first LoadApi call does the lookup; later calls return the same pointer,
 * or the same null.
 */
#include "platform/dbus_posix.h"

#include "platform/dynamic_library.h"

namespace zl::platform::dbus {

const Api* LoadApi() {
  // Initialising a function-local static runs the lambda once, even when threads race here. A null
  // result is kept too, so a library installed later goes unnoticed until the process restarts.
  static const Api* api = []() -> const Api* {
    DynamicLibrary lib("libsystemd.so.0");
    if (!lib.loaded()) return nullptr;
    // Static, because the returned pointer outlives the lambda.
    static Api a;
    a.openUser = lib.get<decltype(a.openUser)>("sd_bus_open_user");
    a.openSystem = lib.get<decltype(a.openSystem)>("sd_bus_open_system");
    a.flushCloseUnref = lib.get<decltype(a.flushCloseUnref)>("sd_bus_flush_close_unref");
    a.newMethodCall = lib.get<decltype(a.newMethodCall)>("sd_bus_message_new_method_call");
    a.append = lib.get<decltype(a.append)>("sd_bus_message_append");
    a.appendArray = lib.get<decltype(a.appendArray)>("sd_bus_message_append_array");
    a.appendArraySpace = lib.get<decltype(a.appendArraySpace)>("sd_bus_message_append_array_space");
    a.openContainer = lib.get<decltype(a.openContainer)>("sd_bus_message_open_container");
    a.closeContainer = lib.get<decltype(a.closeContainer)>("sd_bus_message_close_container");
    a.call = lib.get<decltype(a.call)>("sd_bus_call");
    a.read = lib.get<decltype(a.read)>("sd_bus_message_read");
    a.readArray = lib.get<decltype(a.readArray)>("sd_bus_message_read_array");
    a.enterContainer = lib.get<decltype(a.enterContainer)>("sd_bus_message_enter_container");
    a.exitContainer = lib.get<decltype(a.exitContainer)>("sd_bus_message_exit_container");
    a.skip = lib.get<decltype(a.skip)>("sd_bus_message_skip");
    a.messageUnref = lib.get<decltype(a.messageUnref)>("sd_bus_message_unref");
    a.sender = lib.get<decltype(a.sender)>("sd_bus_message_get_sender");
    a.errorFree = lib.get<decltype(a.errorFree)>("sd_bus_error_free");
    a.addMatch = lib.get<decltype(a.addMatch)>("sd_bus_add_match");
    a.slotUnref = lib.get<decltype(a.slotUnref)>("sd_bus_slot_unref");
    a.process = lib.get<decltype(a.process)>("sd_bus_process");
    a.wait = lib.get<decltype(a.wait)>("sd_bus_wait");
    // All or nothing: one missing symbol rejects the whole table, so callers need not test single
    // pointers. On this return lib's destructor closes the library again.
    if (!a.openUser || !a.openSystem || !a.flushCloseUnref || !a.newMethodCall || !a.append || !a.appendArray ||
        !a.appendArraySpace || !a.openContainer || !a.closeContainer || !a.call || !a.read || !a.readArray ||
        !a.enterContainer || !a.exitContainer || !a.skip || !a.messageUnref || !a.sender || !a.errorFree ||
        !a.addMatch || !a.slotUnref || !a.process || !a.wait)
      return nullptr;
    // Without this, lib's destructor would close the library on return and could leave the table's
    // pointers dangling.
    lib.keepLoaded();
    return &a;
  }();
  return api;
}

}  // namespace zl::platform::dbus

// The Secret Service over the session bus, with libsystemd's bus library loaded at run time.
// Each call opens its own connection and closes it again: nothing is cached, so a keyring that
// is locked later, or a session bus that goes away, is seen on the next call.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/secret_store.h"

namespace zl::platform::secret_store {

namespace {

// Our own declarations of the few bus library entry points used.
struct Bus;
struct Message;
// Has the layout of sd_bus_error, which the library fills in through a pointer. The null and zero
// defaults are the state it expects before a call.
struct BusError {
  const char* name = nullptr;
  const char* message = nullptr;
  int needFree = 0;
};

// The functions are looked up by name alone, so the compiler cannot check these signatures: each
// must match the libsystemd export that LoadApi assigns to it.
struct Api {
  int (*openUser)(Bus**);
  Bus* (*flushCloseUnref)(Bus*);
  int (*newMethodCall)(Bus*, Message**, const char*, const char*, const char*, const char*);
  int (*append)(Message*, const char*, ...);
  int (*appendArray)(Message*, char, const void*, size_t);
  int (*appendArraySpace)(Message*, char, size_t, void**);
  int (*openContainer)(Message*, char, const char*);
  int (*closeContainer)(Message*);
  int (*call)(Bus*, Message*, uint64_t, BusError*, Message**);
  int (*read)(Message*, const char*, ...);
  int (*readArray)(Message*, char, const void**, size_t*);
  int (*enterContainer)(Message*, char, const char*);
  int (*exitContainer)(Message*);
  int (*skip)(Message*, const char*);
  Message* (*messageUnref)(Message*);
  void (*errorFree)(BusError*);
};

// Resolves the table once per process; C++ makes the static's initialisation thread-safe. A
// failure is remembered too: after a null result, later calls return null without trying again.
const Api* LoadApi() {
  static const Api* api = []() -> const Api* {
    DynamicLibrary lib("libsystemd.so.0");
    if (!lib.loaded()) return nullptr;
    static Api a;
    a.openUser = lib.get<decltype(a.openUser)>("sd_bus_open_user");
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
    a.errorFree = lib.get<decltype(a.errorFree)>("sd_bus_error_free");
    // All or nothing: one missing function makes the whole table null, so users test the table
    // pointer and not each member.
    if (!a.openUser || !a.flushCloseUnref || !a.newMethodCall || !a.append || !a.appendArray || !a.appendArraySpace ||
        !a.openContainer || !a.closeContainer || !a.call || !a.read || !a.readArray || !a.enterContainer ||
        !a.exitContainer || !a.skip || !a.messageUnref || !a.errorFree)
      return nullptr;
    // The function pointers outlive the local lib, so the library has to stay mapped after lib is
    // gone.
    lib.keepLoaded();
    return &a;
  }();
  return api;
}

constexpr char kService[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceIface[] = "org.freedesktop.Secret.Service";
constexpr char kItemIface[] = "org.freedesktop.Secret.Item";
constexpr char kCollectionIface[] = "org.freedesktop.Secret.Collection";
constexpr char kPropertiesIface[] = "org.freedesktop.DBus.Properties";
// D-Bus has no null object path; the Secret Service sends "/" where there is no object or no
// prompt.
constexpr char kNoPath[] = "/";
// In microseconds, so 10 seconds. The limit holds for each call, and a Find or Store makes several
// in a row.
constexpr uint64_t kCallTimeoutUsec = 10'000'000;  // long enough for the service to be started

// Owns one reference to a message and drops it on every way out. Strings and arrays read from a
// message point into it, so they must be used or copied while its MessageRef lives.
struct MessageRef {
  const Api* api;
  Message* m = nullptr;
  explicit MessageRef(const Api* a) : api(a) {}
  ~MessageRef() {
    if (m) api->messageUnref(m);
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
};

// One connection to the session bus and the Secret Service session opened on it.
class Connection {
 public:
  Connection() : api_(LoadApi()) {}
  ~Connection() {
    // Messages must be declared after their Connection, as Find and Store do, so that they are
    // released before the bus is closed.
    if (bus_) api_->flushCloseUnref(bus_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects and opens a "plain" session. kAbsent when there is no bus or no service.
  Status Open() {
    if (!api_ || api_->openUser(&bus_) < 0) {
      // Keeps the destructor from closing a connection that was never made.
      bus_ = nullptr;
      return Status::kAbsent;
    }
    MessageRef call(api_), reply(api_);
    // The signature "sv" is the algorithm name followed by a variant with its input, here a
    // string.
    if (!NewCall(&call, kServicePath, kServiceIface, "OpenSession") || api_->append(call.m, "sv", "plain", "s", "") < 0)
      return Status::kFailed;
    Status s = Call(call, &reply);
    if (s != Status::kOk) return s;
    const char* path = nullptr;
    // The reply holds a variant and then the session path. Arguments are read in order, so the
    // variant has to be skipped first.
    if (api_->skip(reply.m, "v") < 0 || api_->read(reply.m, "o", &path) < 0 || !path) return Status::kFailed;
    session_ = path;
    return Status::kOk;
  }

  const Api* api() const { return api_; }
  const std::string& session() const { return session_; }

  // The new message lands in call->m, so the caller's MessageRef frees it even when a later append
  // fails.
  bool NewCall(MessageRef* call, const char* path, const char* iface, const char* member) {
    return api_->newMethodCall(bus_, &call->m, kService, path, iface, member) >= 0;
  }

  // Sends the call, blocks for the reply and turns D-Bus error names into a Status. An unknown or
  // ownerless service name gives kAbsent, IsLocked gives kLocked, and other errors, a time-out
  // included, give kFailed. The reply may be read only after kOk.
  Status Call(const MessageRef& call, MessageRef* reply) {
    BusError error;
    int r = api_->call(bus_, call.m, kCallTimeoutUsec, &error, &reply->m);
    Status s = Status::kOk;
    if (r < 0) {
      // The name can be null, which strcmp must not be given.
      const char* name = error.name ? error.name : "";
      if (!std::strcmp(name, "org.freedesktop.DBus.Error.ServiceUnknown") ||
          !std::strcmp(name, "org.freedesktop.DBus.Error.NameHasNoOwner"))
        s = Status::kAbsent;
      else if (!std::strcmp(name, "org.freedesktop.Secret.Error.IsLocked"))
        s = Status::kLocked;
      else
        s = Status::kFailed;
    }
    // Runs after success as well, where the error still has its defaults and there is nothing to
    // free. It must come after the comparisons, because name points into the error.
    api_->errorFree(&error);
    return s;
  }

  // Writes one a{ss} dictionary at the message's current position. SearchItems takes it as a
  // direct argument, while Store puts it inside a variant. No attributes give an empty dictionary.
  bool AppendAttributes(Message* m, const Attributes& attributes) {
    if (api_->openContainer(m, 'a', "{ss}") < 0) return false;
    for (const auto& kv : attributes)
      if (api_->append(m, "{ss}", kv.first.c_str(), kv.second.c_str()) < 0) return false;
    return api_->closeContainer(m) >= 0;
  }

  // Reads one array of object paths and appends copies to out, which is not cleared. The read
  // gives 1 per element, 0 at the end and a negative number on error, so only r == 0 counts as
  // complete. Leaving the container moves on to the next argument.
  bool ReadPaths(Message* m, std::vector<std::string>* out) {
    if (api_->enterContainer(m, 'a', "o") < 0) return false;
    const char* p = nullptr;
    int r;
    while ((r = api_->read(m, "o", &p)) > 0) out->push_back(p);
    return r == 0 && api_->exitContainer(m) >= 0;
  }

  // Unlocks |paths| when that needs no prompt. kLocked when only a prompt could.
  Status Unlock(const std::vector<std::string>& paths) {
    MessageRef call(api_), reply(api_);
    if (!NewCall(&call, kServicePath, kServiceIface, "Unlock") || api_->openContainer(call.m, 'a', "o") < 0)
      return Status::kFailed;
    for (const auto& p : paths)
      if (api_->append(call.m, "o", p.c_str()) < 0) return Status::kFailed;
    if (api_->closeContainer(call.m) < 0) return Status::kFailed;
    Status s = Call(call, &reply);
    if (s != Status::kOk) return s;
    std::vector<std::string> unlocked;
    const char* prompt = nullptr;
    // The reply lists what was unlocked at once, then a prompt path. For two paths asked, two back
    // with prompt "/" give kOk; one back gives kLocked, as does any other prompt path.
    if (!ReadPaths(reply.m, &unlocked) || api_->read(reply.m, "o", &prompt) < 0 || !prompt) return Status::kFailed;
    // We never show the prompt: it is simply not dismissed here, and the service drops it.
    return std::strcmp(prompt, kNoPath) == 0 && unlocked.size() == paths.size() ? Status::kOk : Status::kLocked;
  }

  // The default collection's path; kAbsent when there is none.
  Status DefaultCollection(std::string* path) {
    MessageRef call(api_), reply(api_);
    if (!NewCall(&call, kServicePath, kServiceIface, "ReadAlias") || api_->append(call.m, "s", "default") < 0)
      return Status::kFailed;
    Status s = Call(call, &reply);
    if (s != Status::kOk) return s;
    const char* p = nullptr;
    if (api_->read(reply.m, "o", &p) < 0 || !p) return Status::kFailed;
    // No collection carries the alias "default". Store passes this kAbsent on, while Find turns it
    // into kNotFound.
    if (std::strcmp(p, kNoPath) == 0) return Status::kAbsent;
    *path = p;
    return Status::kOk;
  }

  // Unlocks the collection at |path| when it is locked and that needs no prompt.
  Status EnsureUnlocked(const std::string& path) {
    MessageRef call(api_), reply(api_);
    if (!NewCall(&call, path.c_str(), kPropertiesIface, "Get") ||
        api_->append(call.m, "ss", kCollectionIface, "Locked") < 0)
      return Status::kFailed;
    Status s = Call(call, &reply);
    if (s != Status::kOk) return s;
    // The library stores a D-Bus boolean as an int, so a C++ bool would be too small here.
    int locked = 1;
    // Properties.Get wraps its answer in a variant, which has to be entered before the boolean can
    // be read.
    if (api_->enterContainer(reply.m, 'v', "b") < 0 || api_->read(reply.m, "b", &locked) < 0) return Status::kFailed;
    return locked ? Unlock({path}) : Status::kOk;
  }

  // Asks for the items matching the attributes. The reply has two arrays, unlocked paths first and
  // locked ones second, and the reads must keep that order. Both are appended to, so Find searches
  // again only while both lists are empty.
  Status Search(const Attributes& attributes, std::vector<std::string>* unlocked, std::vector<std::string>* locked) {
    MessageRef call(api_), reply(api_);
    if (!NewCall(&call, kServicePath, kServiceIface, "SearchItems") || !AppendAttributes(call.m, attributes))
      return Status::kFailed;
    Status s = Call(call, &reply);
    if (s != Status::kOk) return s;
    return ReadPaths(reply.m, unlocked) && ReadPaths(reply.m, locked) ? Status::kOk : Status::kFailed;
  }

  // Fetches one item's secret; the item must be unlocked by then, or the service answers with an
  // error. The secret is a copy, so it outlasts the reply.
  Status GetSecret(const std::string& item, base::SecureBytes* secret) {
    MessageRef call(api_), reply(api_);
    if (!NewCall(&call, item.c_str(), kItemIface, "GetSecret") || api_->append(call.m, "o", session_.c_str()) < 0)
      return Status::kFailed;
    Status s = Call(call, &reply);
    if (s != Status::kOk) return s;
    const char* sessionPath = nullptr;
    const void* params = nullptr;
    const void* value = nullptr;
    size_t paramsSize = 0, valueSize = 0;
    // The struct holds session, parameters, value and content type. The parameters are unused but
    // must be read to reach the value; the content type after it is left unread.
    if (api_->enterContainer(reply.m, 'r', "oayays") < 0 || api_->read(reply.m, "o", &sessionPath) < 0 ||
        api_->readArray(reply.m, 'y', &params, &paramsSize) < 0 ||
        api_->readArray(reply.m, 'y', &value, &valueSize) < 0)
      return Status::kFailed;
    secret->assign(static_cast<const char*>(value), valueSize);
    // The reply's buffer is ours until it is released: wipe the secret out of it.
    if (valueSize) base::WipeBytes(const_cast<void*>(value), valueSize);
    return Status::kOk;
  }

 private:
  const Api* api_;
  // Null until Open connects; the destructor closes it only when set.
  Bus* bus_ = nullptr;
  // The path OpenSession gave. GetSecret and CreateItem name it so that the service knows which
  // session a secret travels in, and it is usable only on this connection.
  std::string session_;
};

}  // namespace

// Searches, unlocks what was found locked, then fetches and compares each secret. *secret is
// written only on kOk, so the caller's value survives every failure.
Status Find(const Attributes& attributes, base::SecureBytes* secret) {
  Connection c;
  Status s = c.Open();
  if (s != Status::kOk) return s;
  std::vector<std::string> unlocked, locked;
  if ((s = c.Search(attributes, &unlocked, &locked)) != Status::kOk) return s;
  if (unlocked.empty() && locked.empty()) {
    // A locked collection may keep its items out of a search: open it (without a prompt) and
    // look again, so a key behind the lock is never taken for a missing one.
    std::string collection;
    s = c.DefaultCollection(&collection);
    // The service did answer, and without a default collection there is nothing more to open, so
    // the item counts as missing and the service as present.
    if (s == Status::kAbsent) return Status::kNotFound;
    if (s != Status::kOk || (s = c.EnsureUnlocked(collection)) != Status::kOk) return s;
    if ((s = c.Search(attributes, &unlocked, &locked)) != Status::kOk) return s;
  }
  if (!locked.empty()) {
    // One item that stays locked fails the whole lookup: its secret could differ from the readable
    // ones, and that would go unnoticed.
    if ((s = c.Unlock(locked)) != Status::kOk) return s;
    unlocked.insert(unlocked.end(), locked.begin(), locked.end());
  }
  if (unlocked.empty()) return Status::kNotFound;
  base::SecureBytes first;
  for (size_t i = 0; i < unlocked.size(); ++i) {
    base::SecureBytes value;
    // An item that cannot be read ends the lookup, even if an earlier one already gave a secret.
    if ((s = c.GetSecret(unlocked[i], &value)) != Status::kOk) return s;
    if (i == 0)
      first = std::move(value);
    else if (value != first)
      return Status::kFailed;  // items that disagree: never guess which one is meant
  }
  *secret = std::move(first);
  return Status::kOk;
}

// Finds the default collection, unlocks it if that needs no prompt, and sends one CreateItem call
// to it. Unlike Find, it needs a default collection and returns kAbsent without one.
Status Store(const Attributes& attributes, const std::string& label, const base::SecureBytes& secret) {
  Connection c;
  Status s = c.Open();
  if (s != Status::kOk) return s;
  std::string collection;
  if ((s = c.DefaultCollection(&collection)) != Status::kOk || (s = c.EnsureUnlocked(collection)) != Status::kOk)
    return s;
  const Api* api = c.api();
  MessageRef call(api), reply(api);
  void* space = nullptr;
  // The chain follows the wire order of CreateItem: an a{sv} of properties with label and
  // attributes, the (oayays) secret, then the replace flag. Each container opened must be closed
  // in turn, and the first failure skips the rest.
  bool built = c.NewCall(&call, collection.c_str(), kCollectionIface, "CreateItem") &&
               api->openContainer(call.m, 'a', "{sv}") >= 0 &&  // properties
               api->openContainer(call.m, 'e', "sv") >= 0 &&
               api->append(call.m, "s", "org.freedesktop.Secret.Item.Label") >= 0 &&
               api->append(call.m, "v", "s", label.c_str()) >= 0 && api->closeContainer(call.m) >= 0 &&
               api->openContainer(call.m, 'e', "sv") >= 0 &&
               api->append(call.m, "s", "org.freedesktop.Secret.Item.Attributes") >= 0 &&
               api->openContainer(call.m, 'v', "a{ss}") >= 0 && c.AppendAttributes(call.m, attributes) &&
               api->closeContainer(call.m) >= 0 && api->closeContainer(call.m) >= 0 &&
               api->closeContainer(call.m) >= 0 && api->openContainer(call.m, 'r', "oayays") >= 0 &&  // the secret
               api->append(call.m, "o", c.session().c_str()) >= 0 && api->appendArray(call.m, 'y', "", 0) >= 0 &&
               api->appendArraySpace(call.m, 'y', secret.size(), &space) >= 0 && space;
  // The secret goes straight into the message body, into the secret.size() bytes reserved by the
  // last step of the chain, with no copy in between.
  if (built) std::memcpy(space, secret.data(), secret.size());
  built = built && api->append(call.m, "s", "application/octet-stream") >= 0 && api->closeContainer(call.m) >= 0 &&
          api->append(call.m, "b", 1) >= 0;  // replace an item with the same attributes
  // A call that was only partly built is never sent.
  s = built ? c.Call(call, &reply) : Status::kFailed;
  if (space) base::WipeBytes(space, secret.size());  // the request stays ours until released
  if (s != Status::kOk) return s;
  const char* item = nullptr;
  const char* prompt = nullptr;
  // CreateItem returns the item path and a prompt path. An item of "/" means nothing was created
  // yet because a prompt is needed, which is reported as kLocked.
  if (api->read(reply.m, "oo", &item, &prompt) < 0 || !item || !prompt) return Status::kFailed;
  return std::strcmp(prompt, kNoPath) == 0 && std::strcmp(item, kNoPath) != 0 ? Status::kOk : Status::kLocked;
}

}  // namespace zl::platform::secret_store

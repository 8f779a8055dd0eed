/*
 * Turns JSON arguments into typed calls of the library's C exports and their results back into
 * JSON. The table entries are generated from the exports' declared signatures, so the argument
 * checks, conversions and result types follow zlxpcom.h. A single request goes through FindExport,
 * CheckArgs and RunExport in that order; a batch goes through CheckBatch and then RunBatch. The
 * conversions do no checking of their own, so running a call whose arguments were not checked
 * breaks their assumptions. Text returned by an export is copied, wiped and freed here.
 */
#include "calls.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zlxpcom.h"

namespace zlhost {

namespace {

// Another parameter type stops the build here, so an export cannot enter the table without a
// matching check and conversion.
template <typename T>
constexpr ArgType ArgTypeOf() {
  static_assert(std::is_same_v<T, const char*> || std::is_same_v<T, int>, "unsupported argument type");
  return std::is_same_v<T, int> ? ArgType::kInt : ArgType::kString;
}

template <typename T>
T Convert(const Json* v);
// The pointer leads into the Json's own text, so the request must stay alive and unchanged until
// the export returns. JSON null becomes a NULL pointer, which is distinct from an empty string.
template <>
const char* Convert<const char*>(const Json* v) {
  return v->type == Json::Type::Null ? nullptr : v->text.c_str();
}
// strtol's failure cases are not examined because IntInRange has already limited the text to
// digits within int's range.
template <>
int Convert<int>(const Json* v) {
  return static_cast<int>(std::strtol(v->text.c_str(), nullptr, 10));
}

CallOutcome Result(Json v) {
  CallOutcome o;
  o.result = std::move(v);
  return o;
}

// Takes ownership of s, which must come from an export whose result is released with zl_free. NULL
// is not an error here: it gives a default Json, the same result a void export gives.
CallOutcome StringResult(char* s) {
  Json v;
  if (s) {
    v.type = Json::Type::String;
    // The length is measured before the wipe, since the zeroed buffer no longer tells where the
    // text ended.
    size_t n = std::strlen(s);
    v.text.assign(s, n);
    // The export's copy held a secret as much as ours does.
    WipeBytes(s, n);
    zl_free(s);
    if (!IsUtf8(v.text)) {
      Wipe(&v.text);
      CallOutcome o;
      o.ok = false;
      o.error = {err::kResultNotUtf8, "the result is not UTF-8 text and cannot travel as a JSON string"};
      return o;
    }
  }
  return Result(std::move(v));
}

// Chooses the JSON form from the export's exact return type. The bool test must precede the
// integer branch, because bool is an integral type too and would otherwise travel as the number 1
// or 0.
template <typename R>
CallOutcome ToOutcome(R r) {
  if constexpr (std::is_same_v<R, char*>) {
    return StringResult(r);
  } else if constexpr (std::is_same_v<R, bool>) {
    Json v;
    v.type = Json::Type::Bool;
    v.boolean = r;
    return Result(std::move(v));
  } else {
    static_assert(std::is_integral_v<R>, "unsupported result type");
    Json v;
    v.type = Json::Type::Number;
    v.text = std::to_string(r);
    return Result(std::move(v));
  }
}

// Left undefined on purpose of matching: only a plain function type, which the specialization
// below takes apart into R and A, can be used.
template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R(A...)> {
  template <typename Fn, size_t... I>
  static CallOutcome Call(Fn fn, const std::vector<const Json*>& args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      fn(Convert<A>(args[I])...);
      return Result(Json());
    } else {
      return ToOutcome<R>(fn(Convert<A>(args[I])...));
    }
  }
  // Builds the table entry for one export. Whatever is not void, char* or bool is labelled kInt,
  // and ToOutcome's static assertion stops the build if such a type is not an integer after all.
  template <typename Fn>
  static CallInfo Make(const char* name, bool worker, Fn fn) {
    ResultType rt = std::is_void_v<R>                  ? ResultType::kVoid
                    : std::is_same_v<R, char*>         ? ResultType::kString
                    : std::is_same_v<R, bool>          ? ResultType::kBool
                                                       : ResultType::kInt;
    // The braces list the argument types in parameter order, the order in which CheckArgs compares
    // them. fn is captured by value, so the stored function does not depend on Make's locals.
    return CallInfo{name, {ArgTypeOf<A>()...}, rt, worker, [fn](const std::vector<const Json*>& args) {
                      return Call(fn, args, std::index_sequence_for<A...>{});
                    }};
  }
};

// One line per export: its name, whether it runs on a worker, and the call itself (through a
// lambda, so the table needs no function addresses from the import library).
#define ZL_CALL(fn, worker) \
  Signature<decltype(fn)>::Make(#fn, worker, [](auto... a) { return fn(a...); })
// For exports without parameters: the type list is empty, so CheckArgs accepts nothing but an
// empty array.
#define ZL_CALL0(fn, worker) Signature<decltype(fn)>::Make(#fn, worker, []() { return fn(); })

// Besides marking calls for a worker thread, this flag decides what may be batched: CheckBatch
// refuses the kWorker entries.
constexpr bool kWorker = true;
constexpr bool kInline = false;

}  // namespace

// Built on the first call, which C++ makes safe between threads, and const from then on. The
// pointers FindExport hands out therefore stay valid while the program runs. A new export needs
// one line here, with kWorker if it can block.
const std::vector<CallInfo>& ExportTable() {
  static const std::vector<CallInfo> table = {
      // Vault cryptography.
      ZL_CALL(zl_encrypt, kInline),
      ZL_CALL(zl_decrypt, kInline),
      ZL_CALL(zl_encryptcbc, kInline),
      ZL_CALL(zl_decryptcbc, kInline),
      ZL_CALL(zl_iscbcencrypted, kInline),
      ZL_CALL(zl_xCryptoHash, kInline),
      ZL_CALL(zl_xCryptoSHA256, kInline),
      ZL_CALL(zl_xCryptoBin2Hex, kInline),
      ZL_CALL(zl_xCryptoHex2Bin, kInline),
      ZL_CALL(zl_xCryptoEncrypt, kInline),
      ZL_CALL(zl_xCryptoDecrypt, kInline),
      ZL_CALL(zl_xCryptoEncryptCBC, kInline),
      ZL_CALL(zl_xCryptoDecryptCBC, kInline),
      ZL_CALL0(zl_xCryptoRSAGenerateKeys, kWorker),  // key generation takes long
      ZL_CALL(zl_xCryptoRSAGeneratePublic, kInline),
      ZL_CALL(zl_xCryptoRSAEncrypt, kInline),
      ZL_CALL(zl_xCryptoRSADecrypt, kInline),
      ZL_CALL(zl_xCryptoRSASign, kInline),
      ZL_CALL(zl_xCryptoRSAVerify, kInline),
      ZL_CALL(zl_xGenerateKeys, kWorker),
      ZL_CALL(zl_protect_data, kInline),
      ZL_CALL(zl_unprotect_data, kInline),
      ZL_CALL(zl_pbkdf2, kWorker),  // many rounds take long
      // The bus (zl_StartNamedPipeServer and zl_setusingctypes are the host's: see the relay).
      ZL_CALL(zl_SendNamedPipeMessage, kInline),
      ZL_CALL(zl_SendNamedPipeMessageToAll, kInline),
      ZL_CALL0(zl_NamedPipeNumClients, kInline),
      // Hardware unlock: fingerprints, the swipe dialog, the smart card.
      ZL_CALL0(zl_trueapi_supported, kInline),
      ZL_CALL(zl_trueapi_store_hash, kWorker),
      ZL_CALL(zl_trueapi_get_hash, kWorker),
      ZL_CALL(zl_trueapi_store_default_login, kWorker),
      ZL_CALL0(zl_trueapi_get_default_login, kWorker),
      ZL_CALL(zl_trueapi_default_login_exists, kWorker),
      ZL_CALL0(zl_trueapi_delete_default_login, kWorker),
      ZL_CALL0(zl_getappdatapath, kInline),
      ZL_CALL(zl_read_file, kInline),
      ZL_CALL(zl_write_file, kInline),
      ZL_CALL0(zl_zlvt_supported, kInline),
      ZL_CALL(zl_zlvt_store_data, kInline),
      ZL_CALL0(zl_zlvt_has_data, kInline),
      ZL_CALL(zl_zlvt_verify_user, kInline),
      ZL_CALL(zl_zlvt_verify_file_contents, kInline),
      ZL_CALL0(zl_zlvt_setup_if, kInline),
      ZL_CALL0(zl_validity_supported, kWorker),
      ZL_CALL(zl_validity_store_data, kWorker),
      ZL_CALL0(zl_validity_has_data, kWorker),
      ZL_CALL(zl_validity_verify_user, kWorker),
      ZL_CALL0(zl_winbio_supported, kWorker),
      ZL_CALL(zl_winbio_store_data, kWorker),
      ZL_CALL0(zl_winbio_has_data, kInline),
      ZL_CALL(zl_winbio_verify_user, kWorker),
      ZL_CALL0(zl_winbio_delete_default_login, kInline),
      ZL_CALL0(zl_winbio_has_fingerprints, kWorker),
      ZL_CALL0(zl_winbio_launch_enrollment, kWorker),
      ZL_CALL0(zl_omnikey_supported, kWorker),
      ZL_CALL(zl_omnikey_get_public_key, kWorker),
      ZL_CALL(zl_omnikey_encrypt, kWorker),
      ZL_CALL(zl_omnikey_decrypt, kWorker),
      // Desktop services.
      ZL_CALL(zl_GetStringResource, kInline),
      ZL_CALL(zl_GetImageResource, kInline),
      ZL_CALL(zl_GetAdditionalToolbarImages, kInline),
      ZL_CALL(zl_AdditionalToolbarImagesClick, kWorker),
      ZL_CALL(zl_ZLShowZephlockSearch, kWorker),
      ZL_CALL(zl_ZLSearchCoordinates, kWorker),
      ZL_CALL0(zl_ZLGetIdleTimeTicks, kInline),
      ZL_CALL0(zl_launch_importer, kWorker),
      ZL_CALL(zl_run_file, kWorker),
      // Wi-Fi exchange (the Wi-Fi key tool).
      ZL_CALL0(zl_wlan_works, kWorker),
      ZL_CALL0(zl_wlan_pull_csv, kWorker),
      ZL_CALL(zl_wlan_push, kWorker),
      ZL_CALL0(zl_wlan_has_exe, kInline),
  };
  return table;
}

// The match is exact and case-sensitive. Callers must handle nullptr, as CheckBatch does with
// kUnknownCall.
const CallInfo* FindExport(const std::string& name) {
  for (const auto& c : ExportTable())
    if (c.name == name) return &c;
  return nullptr;
}

namespace {

// Accepts whole numbers that fit a C int. For example 2147483647 passes, 2147483648 has an
// acceptable shape but fails the range test, and 1.0 or 1e3 fails on its characters.
bool IntInRange(const Json& v) {
  if (v.type != Json::Type::Number) return false;
  const std::string& t = v.text;
  // The longest 32-bit value, -2147483648, has 11 characters. This cap also keeps strtoll far from
  // its own overflow.
  if (t.empty() || t.size() > 11) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (!(t[i] >= '0' && t[i] <= '9') && !(i == 0 && t[i] == '-')) return false;  // no fraction or exponent
  long long n = std::strtoll(t.c_str(), nullptr, 10);
  return n >= INT_MIN && n <= INT_MAX;
}

}  // namespace

// Must succeed before RunExport, whose conversions rely on the count, types and ranges tested
// here. error is written only on failure, and its message numbers the arguments from 1.
bool CheckArgs(const CallInfo& info, const Json& args, ProtocolError* error) {
  if (args.type != Json::Type::Array || args.items.size() != info.args.size()) {
    *error = {err::kBadArgs, info.name + " takes " + std::to_string(info.args.size()) + " arguments"};
    return false;
  }
  for (size_t i = 0; i < info.args.size(); ++i) {
    const Json& a = args.items[i];
    bool fits;
    if (info.args[i] == ArgType::kInt) {
      fits = IntInRange(a);
    } else {
      // The export takes a C string: an embedded NUL would silently cut it.
      fits = a.type == Json::Type::Null ||
             (a.type == Json::Type::String && a.text.find('\0') == std::string::npos);
    }
    if (!fits) {
      *error = {err::kBadArgs, info.name + ": argument " + std::to_string(i + 1) + " must be " +
                                   (info.args[i] == ArgType::kInt ? "a 32-bit integer"
                                                                  : "a string without NUL characters, or null")};
      return false;
    }
  }
  return true;
}

CallOutcome RunExport(const CallInfo& info, const Json& args) {
  // The vector keeps its capacity from call to call, one per thread, so workers do not share it.
  // It holds pointers into args, which must outlive the invoke below; clearing it first drops
  // those of the previous call.
  thread_local std::vector<const Json*> values;  // no allocation per call of a batch
  values.clear();
  for (const auto& a : args.items) values.push_back(&a);
  return info.invoke(values);
}

// Looks at every item before anything runs, so a malformed last item means that no call of the
// batch was made. *info is set only on success.
bool CheckBatch(const Json& args, const CallInfo** info, ProtocolError* error) {
  if (args.items.size() != 2 || args.items[0].type != Json::Type::String ||
      args.items[1].type != Json::Type::Array) {
    *error = {err::kBadArgs, "batch takes a call name and an array of argument arrays"};
    return false;
  }
  const CallInfo* c = FindExport(args.items[0].text);
  if (!c) {
    *error = {err::kUnknownCall, "batch: no such call"};
    return false;
  }
  // A batch runs its calls one after another, so a single waiting call would hold up the whole
  // reply.
  if (c->worker) {
    *error = {err::kBadArgs, "batch: " + c->name + " waits on a person or takes long and is not batched"};
    return false;
  }
  const auto& calls = args.items[1].items;
  // Tested before the loop, so an oversized batch is refused without checking its items.
  if (calls.size() > kMaxBatchCalls) {
    *error = {err::kBadArgs, "batch: more than " + std::to_string(kMaxBatchCalls) + " calls"};
    return false;
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!CheckArgs(*c, calls[i], error)) {
      // Items count from 0 but arguments from 1: "batch item 3: ... argument 1" means the first
      // argument of the fourth item.
      error->message = "batch item " + std::to_string(i) + ": " + error->message;
      return false;
    }
  }
  *info = c;
  return true;
}

// Expects args to have passed CheckBatch, with info being the export it found. When a call fails,
// the results gathered so far are wiped, but whatever the earlier calls did in the library stays
// done, and the later items are not run.
bool RunBatch(const CallInfo& info, const Json& args, std::string* out, ProtocolError* error) {
  const auto& calls = args.items[1].items;
  // For 100 calls this asks for 6,402 bytes, the 2 being for the brackets.
  ReserveWiped(out, 64 * calls.size() + 2);  // about a vault value's size; grows wiped when short
  out->push_back('[');
  for (size_t i = 0; i < calls.size(); ++i) {
    CallOutcome o = RunExport(info, calls[i]);
    if (!o.ok) {
      *error = {o.error.code, "batch item " + std::to_string(i) + ": " + o.error.message};
      Wipe(out);
      return false;
    }
    // Results are single values: a string's escaped form is at most six bytes per byte.
    ReserveWiped(out, 6 * o.result.text.size() + 8);
    // The 8 extra bytes cover this comma and a string's two quotes, or a comma and a bare word
    // such as false. A 10-byte string needs at most 63 of the 68 bytes reserved.
    if (i) out->push_back(',');
    AppendJson(out, o.result);
    // The result is already in out, so its separate copy is cleared before the next call.
    Wipe(&o.result.text);
  }
  // A plain push_back that had to grow would free the old buffer with the results still in it. An
  // empty batch ends up as [].
  ReserveWiped(out, 1);
  out->push_back(']');
  return true;
}

}  // namespace zlhost

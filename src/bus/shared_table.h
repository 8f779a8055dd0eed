// The table every participant of the bus shares: registered names and the last login.
// Its layout is a contract with programs outside this code base; the assertions below pin it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zl::bus {

constexpr int kMaxClients = 500;
constexpr int kNameChars = 150;
constexpr size_t kTableSize = 152192;

struct ASOSharedData {
  uint8_t loggedIn;
  uint8_t reserved1;
  char16_t aesKey[65];
  char16_t userName[255];
  char16_t encPassword[510];
  uint16_t reserved2;
  int32_t clientCount;
  char16_t clientNames[kMaxClients][kNameChars];
  uint32_t sessionId;
  char16_t encPasswordHash[130];
  char16_t encEncKey[130];
};

static_assert(sizeof(ASOSharedData) == kTableSize, "table size");
static_assert(offsetof(ASOSharedData, loggedIn) == 0, "loggedIn");
static_assert(offsetof(ASOSharedData, aesKey) == 2, "aesKey");
static_assert(offsetof(ASOSharedData, userName) == 132, "userName");
static_assert(offsetof(ASOSharedData, encPassword) == 642, "encPassword");
static_assert(offsetof(ASOSharedData, clientCount) == 1664, "clientCount");
static_assert(offsetof(ASOSharedData, clientNames) == 1668, "clientNames");
static_assert(offsetof(ASOSharedData, clientNames[1]) == 1668 + 300, "slot stride");
static_assert(offsetof(ASOSharedData, sessionId) == 151668, "sessionId");
static_assert(offsetof(ASOSharedData, encPasswordHash) == 151672, "encPasswordHash");
static_assert(offsetof(ASOSharedData, encEncKey) == 151932, "encEncKey");

// Reads a text field: up to its first zero unit, never past the field (a table written by a
// foreign program may lack the zero).
template <size_t N>
std::u16string ReadField(const char16_t (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::u16string(field, n);
}

// Whether the text of a field (as ReadField reads it) contains |part|, read in place: a look-up
// by name walks every slot with the lock held.
template <size_t N>
bool FieldContains(const char16_t (&field)[N], const std::u16string& part) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  if (part.empty()) return true;
  return std::search(field, field + n, part.begin(), part.end()) != field + n;
}

// Writes |value| cut to N - 1 units and zero-fills the rest of the field.
template <size_t N>
void WriteField(char16_t (&field)[N], const std::u16string& value) {
  size_t n = value.size() < N - 1 ? value.size() : N - 1;
  for (size_t i = 0; i < N; ++i) field[i] = i < n ? value[i] : 0;
}

// The registered count, clamped to the table (a foreign writer may store anything).
inline int UsedSlots(const ASOSharedData& t) {
  return t.clientCount < 0 ? 0 : t.clientCount > kMaxClients ? kMaxClients : t.clientCount;
}

}  // namespace zl::bus

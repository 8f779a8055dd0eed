// What the host needs from the operating system: its standard streams, its own path, its
// private memory, files, and (Windows) the registry. One implementation per OS beside this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zlhost::os {

// Binary standard streams (no newline translation), and no signal when the reader went away.
void PrepareStdio();
// Reads up to |n| bytes of standard input: the count, 0 at its end, negative on error.
long ReadStdin(char* buf, size_t n);
// Writes all of |data| to standard output; false when the reader went away.
bool WriteStdout(const char* data, size_t n);
// Ends the process at once with |code| (no static destructors: worker threads may still be
// waiting on a person inside the library).
[[noreturn]] void ExitNow(int code);

// The absolute path of this program (UTF-8).
std::string SelfPath();
// Bytes of memory private to this process (committed/dirty), or -1 when unknown.
long long PrivateMemoryBytes();

// The value of the environment variable |name| (UTF-8), or "".
std::string GetEnv(const char* name);
// Reads the file at |path| (at most |limit| bytes); false when it cannot be read or is longer.
bool ReadFile(const std::string& path, std::string* out, size_t limit);
// Creates the folders of |path|'s parent and writes |data| to it (replacing it); false on error.
bool WriteFileCreatingFolders(const std::string& path, const std::string& data);
// Removes the file at |path|; true when it is gone (also when it never existed).
bool RemoveFile(const std::string& path);
// True when the two paths name the same file (the OS's own comparison rules).
bool SamePath(const std::string& a, const std::string& b);
// The folder part of |path| (without the last separator).
std::string Folder(const std::string& path);
// The OS's path separator.
char Separator();

// Windows registry: sets the default value of key |subkey| under the current user (or the
// machine with |system|) to |value|. Elsewhere: false.
bool RegistrySetDefault(bool system, const std::string& subkey, const std::string& value);
// Reads that default value; false when the key or value is missing.
bool RegistryGetDefault(bool system, const std::string& subkey, std::string* value);
// Deletes the key; true when it is gone (also when it never existed).
bool RegistryDeleteKey(bool system, const std::string& subkey);

}  // namespace zlhost::os

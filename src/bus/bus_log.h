// Diagnostics of the bus: log lines and trace messages, each handed to a sink. The shipped
// library's sinks discard everything; tests attach their own. Nothing logged ever carries a
// password, hash or key.
#pragma once

#include <cstdint>
#include <string>

namespace zl::bus {

enum class LogLevel { kInfo, kError, kException };

// Builds one log line: level padded to 9, " : 2.0.2 : ", function, "(..\dll\asodll:LINE)",
// " : ", text, CR LF.
std::string FormatLogLine(LogLevel level, const char* function, int line, const std::string& text);

void LogInfo(const char* function, int line, const char* word);  // "<function> START|END"
void LogError(const char* function, int line, int code);          // "<function> error=N"
void LogErrorText(const char* function, int line, const std::string& text);
void LogException(const char* function, int line);
void Trace(const std::u16string& text);

using LogSink = void (*)(const std::string& line, int isError);
using TraceSink = void (*)(const std::u16string& text);
// Attaches a sink (null restores the discarding one).
void SetLogSink(LogSink sink);
void SetTraceSink(TraceSink sink);

}  // namespace zl::bus

#define ZL_LOG_INFO(fn, word) ::zl::bus::LogInfo(fn, __LINE__, word)
#define ZL_LOG_ERROR(fn, code) ::zl::bus::LogError(fn, __LINE__, code)
#define ZL_LOG_EXCEPTION(fn) ::zl::bus::LogException(fn, __LINE__)
#define ZL_LOG_CLOSE_FAILED(fn) ::zl::bus::LogErrorText(fn, __LINE__, "CloseHandle failed")

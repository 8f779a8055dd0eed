/*
 * Builds the bus's log lines and hands them to one of two process-wide sinks. A log call goes
 * through Emit, which formats the line and passes it to the log sink, while a trace text reaches
 * its own sink unchanged. Both sinks are atomics that start at a discarding function and are never
 * null, so they are called without a check. A sink runs on the thread that logs, so it must cope
 * with calls from several threads at once.
 */
#include "bus/bus_log.h"

#include <atomic>
#include <cstdio>

namespace zl::bus {

namespace {
void DiscardLine(const std::string&, int) {}
void DiscardTrace(const std::u16string&) {}
std::atomic<LogSink> g_logSink{&DiscardLine};
std::atomic<TraceSink> g_traceSink{&DiscardTrace};

// Nothing is formatted for the discarding sink: every message passes several log points.
bool Discarding() { return g_logSink.load() == &DiscardLine; }

void Emit(LogLevel level, const char* function, int line, const std::string& text) {
  g_logSink.load()(FormatLogLine(level, function, line, text), level == LogLevel::kInfo ? 0 : 1);
}
}  // namespace

// The longest level name, EXCEPTION, fills the nine columns exactly, so the head is at most 20
// characters and fits its buffer. The function name is appended outside that buffer and may be any
// length.
std::string FormatLogLine(LogLevel level, const char* function, int line, const std::string& text) {
  const char* name = level == LogLevel::kInfo ? "INFO" : level == LogLevel::kError ? "ERROR" : "EXCEPTION";
  char head[64];
  std::snprintf(head, sizeof head, "%-9s : 2.0.2 : ", name);
  return std::string(head) + function + "(..\\dll\\asodll:" + std::to_string(line) + ") : " + text + "\r\n";
}

void LogInfo(const char* function, int line, const char* word) {
  if (Discarding()) return;
  Emit(LogLevel::kInfo, function, line, std::string(function) + " " + word);
}
void LogError(const char* function, int line, int code) {
  if (Discarding()) return;
  Emit(LogLevel::kError, function, line, std::string(function) + " error=" + std::to_string(code));
}
void LogErrorText(const char* function, int line, const std::string& text) {
  Emit(LogLevel::kError, function, line, text);
}
void LogException(const char* function, int line) { Emit(LogLevel::kException, function, line, function); }
void Trace(const std::u16string& text) { g_traceSink.load()(text); }

// A thread that loaded the old sink just before the swap may still call it after this returns, so
// the old function must stay callable.
void SetLogSink(LogSink sink) { g_logSink = sink ? sink : &DiscardLine; }
void SetTraceSink(TraceSink sink) { g_traceSink = sink ? sink : &DiscardTrace; }

}  // namespace zl::bus

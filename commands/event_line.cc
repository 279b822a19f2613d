// Event lines: the name goes through the same display narrowing as every name mardle prints,
// and through the JSON writer's escaping under --json, since it comes from another process.
#include "commands/event_line.h"

#include <time.h>

#include <cstdio>

#include "commands/display_text.h"
#include "commands/json_writer.h"

namespace mardle {
namespace {

const char* kindWord(quenda::NameEventKind kind) {
  return kind == quenda::NameEventKind::kRegistered ? "registered" : "unregistered";
}

}  // namespace

std::string utcTimeText(int64_t time_ms) {
  const time_t seconds = static_cast<time_t>(time_ms / 1000);
  const int milliseconds = static_cast<int>(time_ms % 1000);
  tm parts{};
  if (time_ms < 0 || ::gmtime_r(&seconds, &parts) == nullptr)
    return "-";
  char text[48];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                milliseconds);
  return text;
}

std::string eventLine(const quenda::NameEvent& event) {
  return utcTimeText(event.time_ms) + " " + kindWord(event.kind) + " " +
         narrowForDisplay(event.name).c_str() + " uid " + std::to_string(event.uid) + " pid " +
         std::to_string(event.pid);
}

std::string eventJsonLine(const quenda::NameEvent& event) {
  JsonWriter json;
  json.beginObject();
  json.key("time");
  json.string(utcTimeText(event.time_ms));
  json.key("event");
  json.string(kindWord(event.kind));
  json.key("service");
  json.string16(event.name.view());
  json.key("uid");
  json.number(event.uid);
  json.key("pid");
  json.number(event.pid);
  json.endObject();
  return json.text();
}

}  // namespace mardle

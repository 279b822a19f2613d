// One registry name event as mardle monitor prints it: a line of text, or a JSON line.
#pragma once

#include <string>

#include "quenda/service_manager.h"

namespace mardle {

// "2026-01-02T03:04:05.678Z" (UTC) for a time in ms since the epoch.
std::string utcTimeText(int64_t time_ms);

// "TIME registered NAME uid U pid P" (or "unregistered"), the name escaped for display.
std::string eventLine(const quenda::NameEvent& event);
// {"time":"TIME","event":"registered","service":"NAME","uid":U,"pid":P}
std::string eventJsonLine(const quenda::NameEvent& event);

// What is printed when the registry dropped events before this monitor read them.
inline constexpr char kEventsLostLine[] = "events lost: names may have come and gone unseen";
inline constexpr char kEventsLostJsonLine[] = "{\"event\":\"lost\"}";

}  // namespace mardle

// The names the event benchmark's D-Bus programs share: the bus name, object path and
// interface of the source, and the match rule its subscribers add.
#pragma once

namespace quenda::bench {

inline constexpr char kDbusName[] = "org.quenda.bench.Events";
inline constexpr char kDbusPath[] = "/org/quenda/bench/Events";
inline constexpr char kDbusInterface[] = "org.quenda.bench.Events";
inline constexpr char kDbusMatch[] =
    "type='signal',sender='org.quenda.bench.Events',path='/org/quenda/bench/Events',"
    "interface='org.quenda.bench.Events',member='Changed'";

}  // namespace quenda::bench

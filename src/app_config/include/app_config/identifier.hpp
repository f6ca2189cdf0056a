#pragma once
// The application's identifier: its name on the session bus, which keeps it
// to one instance per session. Header-only, for the launcher, which loads
// nothing of the application before it knows it must run it.
namespace quilmark::app_config {

inline constexpr char kIdentifier[] = "com.halvo.dornavel";

}  // namespace quilmark::app_config

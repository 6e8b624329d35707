#pragma once
// The desktop program's log: one line per event, the local date and time
// ("2006/01/02 15:04:05"), a space, the message. Lines go to standard error until the entry sends
// them to the log file.
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace orbalin::log {

// Where lines go from now on; nullptr means standard error. The caller keeps the file open.
void SetOutput(std::FILE* out);
void Println(std::string_view message);
// "YYYY/MM/DD HH:MM:SS" in local time.
std::string Timestamp(std::time_t when);

}  // namespace orbalin::log

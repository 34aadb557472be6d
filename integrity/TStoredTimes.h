// A file's last-write time as the integrity database stores it: the engine's date-time, a day
// count since 1899-12-30 whose fraction is the part of the day (subtracted for moments before
// 1899-12-30). The value is built from the whole days and milliseconds exactly as the engine
// decodes a stored date-time, so it reads back from the database bit for bit equal.
#pragma once

#include "scan/FileFacts.h"

double storedfiletime(const TFileTime& time);

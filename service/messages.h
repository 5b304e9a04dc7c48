#pragma once
// Every text the user reads that the core does not draw itself: the Russian
// texts of errors (by their key and context) and of the flows' events.
#include <string>
#include <string_view>

#include "common/error.h"

namespace th::svc {

// The Russian text of an error: the template of its key filled with its
// context; a failed system call gives the system's message in Russian
// (where the program knows it) followed by ": " and the path.
std::string errorText(const Error& e);

// Whether the key has a text of its own (the others show as their key).
bool hasErrorText(std::string_view key);

// The Russian text of errno alone ("Нет такого файла или каталога").
std::string systemText(int err);

}  // namespace th::svc

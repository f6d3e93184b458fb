// What the user is told when the write-access test fails: which path cannot be written, why, and
// what to do about it on this system. Built-in English, like the other texts that name paths.
#pragma once

#include "patch/ProductRegistry.h"

#include <string>

namespace VexaPatch {

// Two lines: what cannot be written and why, then the remedy. `administrator`: the process already
// has the administrator's rights (root), so the remedy never asks for more rights. Empty for a
// passed test. Pure apart from reading the platform root's settings; any thread.
std::wstring WriteAccessAdvice(const WriteAccessResult& result, bool administrator);

// The whole text of the box: message 132 and the advice below it, or the advice alone for an
// administrator, whom message 132 would tell to log in with the rights it already has.
std::wstring WriteAccessBoxText(const WriteAccessResult& result, bool administrator);

// The caption of that box: message 134, or for an administrator "No write access".
std::wstring WriteAccessBoxCaption(bool administrator);

} // namespace VexaPatch

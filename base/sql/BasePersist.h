// The statement's result persistence (statement attribute 1053) and the
// writer that the XML recordset layer plugs in at load time, so that the
// framework does not depend on that layer.
#pragma once

#include "base/base.h"

class BaseStatement;

// Writes the statement's open result set to the named file (length as the
// attribute gives it); VO_FAIL after posting.
using BasePersistWriter = VoStatus (*)(BaseStatement* statement, const char16_t* fileName, SQLINTEGER length);
void baseSetPersistWriter(BasePersistWriter writer);

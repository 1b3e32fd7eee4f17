// The former name of a handle's diagnostic list, kept while code moves to
// BaseErrorList (base/BaseError.h), which offers the same members.
#pragma once

#include "base/BaseError.h"

using BaseDiagStore = BaseErrorList;

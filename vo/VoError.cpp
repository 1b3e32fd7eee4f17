// Errors and per-thread error lists.
#include "vo/VoError.h"

void voPostOutOfMemory()
{
}

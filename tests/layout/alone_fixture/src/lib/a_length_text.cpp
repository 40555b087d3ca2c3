// Includes what it uses.
#include "lib/clip_length.h"

int lengthInMinutes(ClipLength length) { return length.seconds / 60; }

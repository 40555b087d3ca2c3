// Gives the updater interface a translation unit, so that its signals are generated here.
#include "Kestrova/shell/update_backend.h"

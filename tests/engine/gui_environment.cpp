#include "../platform/gui_environment.h"

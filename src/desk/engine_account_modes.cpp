#include "desk/engine.h"

namespace kestrune {

}  // namespace kestrune

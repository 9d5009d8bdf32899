// The journeys' program opens local files with a stand-in that records what
// it was asked to open (stand_in_opener.sh), in place of the desktop's
// opener that the library's definition names.
#include "media/local_open.h"

namespace media {

std::filesystem::path default_opener_path() { return ZOR_STAND_IN_OPENER; }

}  // namespace media

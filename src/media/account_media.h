// One account's loaded media partition.
#pragma once

namespace media {

struct AccountMedia {};

}  // namespace media

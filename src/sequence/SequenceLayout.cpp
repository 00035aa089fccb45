// The three layout descriptors; the byte tables they follow are in CSeqFile600.h, CSeqFile500.h and CSeqFile400.h.
#include "sequence/SequenceLayout.h"

namespace {

// Initialisers are positional, so their order must follow the struct. The leading part ends just
// past the incident count (328 + 4 = 332), and the incident table ends where the classification
// code starts: 352 + 1024 x 360 = 368992.
constexpr SequenceLayout k600 = {
    "600",  26102011, 369552, 332, 4, 512, 10000000,
    152,    160,      168,    200, 208, 216, 328, 332, 352, 1024, 360,
    368992, 368996,   369000, 369004, 369260, 369388,
    16,     48,       160,    168, 200, 312, 320, 328, 336, 340, 384,
};

constexpr SequenceLayout k500 = {
    "500", 27012004, 27536, 0,   4,   512, 1000000,
    152,   160,      168,   200, 208, 216, 328,   332,   352, 256, 104,
    26976, 26980,    26984, 26988, 27244, 27372,
    16,    48,       160,   168, 200, 312, 320, 328, 336, 340, 384,
};

// Two levels shrink every link array to 16 bytes and every time array to 56, so bSizes starts at
// 240 and ends at the block size: 240 + 32 x 4 = 368.
constexpr SequenceLayout k400 = {
    "400", 4092003, 27464, 0,   2,   368, 1000000,
    152,   160,     168,   184, 192, 200, 256,   260,   280, 256, 104,
    26904, 26908,   26912, 26916, 27172, 27300,
    16,    32,      88,    96,  112, 168, 176, 184, 192, 196, 240,
};

}  // namespace

const SequenceLayout& SequenceLayout600() { return k600; }
const SequenceLayout& SequenceLayout500() { return k500; }
const SequenceLayout& SequenceLayout400() { return k400; }

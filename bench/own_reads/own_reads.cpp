/*
 * Maps a stream reader target to the set of reads that serves it.
 */
#include "own_reads/own_reads.h"

namespace own_reads {

const OwnReads* own_reads_for(kestrune::StreamReaderTarget target) {
    switch (target) {
        case kestrune::StreamReaderTarget::fallback: return fallback_reads();
        case kestrune::StreamReaderTarget::westmere: return westmere_reads();
        case kestrune::StreamReaderTarget::haswell: return haswell_reads();
        case kestrune::StreamReaderTarget::icelake: return icelake_reads();
    }
    // Reached only when target holds a value that none of the cases names.
    return nullptr;
}

}  // namespace own_reads

/*
 * Supplies the steady clock mixers use by default and instantiates MixerCore and BasicMixer for
 * IMIX.
 */
#include "mixing/mixer.h"

#include "mixing/mixer_impl.h"

namespace calyra {

const Clock& DefaultMixerClock() {
  static const SteadyClock clock;
  return clock;
}

template class MixerCore<IMIX>;
template class BasicMixer<IMIX>;

}  // namespace calyra

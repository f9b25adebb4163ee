/*
 * Swaps the inherited button's three images between the Play set, taken from the base at
 * construction, and the Pause set, with showingPlay_ making repeated calls do nothing.
 */
#include "ui/play_btn.h"

namespace calyra {

PlayBtn::PlayBtn(QWidget* parent)
    : MyButton(1005, QStringLiteral("Play"), QStringLiteral("PLAY"), kSmallButtonSize, parent),
      playImages_{Image(kUp), Image(kPressed), Image(kUpFocus)},
      pauseImages_(LoadImages(QStringLiteral("PAUSE"))) {}

void PlayBtn::ShowPause() {
  if (!showingPlay_) return;
  ReplaceImages(pauseImages_);
  showingPlay_ = false;
}

void PlayBtn::ShowPlay() {
  if (showingPlay_) return;
  ReplaceImages(playImages_);
  showingPlay_ = true;
}

}  // namespace calyra

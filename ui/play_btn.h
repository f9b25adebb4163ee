#pragma once

#include <QPixmap>
#include <QWidget>

#include <array>

#include "ui/my_button.h"

namespace calyra {

// The Play button (1005, "Play"): the Play look (PLAYU, PLAYD, PLAYUF) while
// nothing plays or play is paused, the Pause look (PAUSEU, PAUSED, PAUSEUF)
// while a song plays. Both sets are loaded once, at construction.
// GUI thread only, like MyButton.
class PlayBtn : public MyButton {
  Q_OBJECT

 public:
  explicit PlayBtn(QWidget* parent = nullptr);

  // Switch to the Pause or the Play look, when it does not show already:
  // the up image of that look shows (with the focus look when focused). They
  // do not repaint; the caller calls Redraw.
  void ShowPause();
  void ShowPlay();
  bool ShowingPlay() const { return showingPlay_; }

 private:
  std::array<QPixmap, 3> playImages_;
  std::array<QPixmap, 3> pauseImages_;
  bool showingPlay_ = true;
};

}  // namespace calyra

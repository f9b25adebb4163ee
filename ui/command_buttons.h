#pragma once

#include <QWidget>

#include "ui/my_button.h"

namespace calyra {

// The command buttons besides Play (play_btn.h). Each only names its control
// id, caption and images; everything else is MyButton's.

// 1003 "Browse..." (BROWSEU, BROWSED, BROWSEUF), 220 × 15 dialog units.
class BrowseBtn : public MyButton {
  Q_OBJECT
 public:
  explicit BrowseBtn(QWidget* parent = nullptr);
};

// 1006 "<" (PREVU, PREVD, PREVUF).
class PrevBtn : public MyButton {
  Q_OBJECT
 public:
  explicit PrevBtn(QWidget* parent = nullptr);
};

// 1007 ">" (NEXTU, NEXTD, NEXTUF).
class NextBtn : public MyButton {
  Q_OBJECT
 public:
  explicit NextBtn(QWidget* parent = nullptr);
};

// 1008 "Stop" (STOPU, STOPD, STOPUF).
class StopBtn : public MyButton {
  Q_OBJECT
 public:
  explicit StopBtn(QWidget* parent = nullptr);
};

// 1010 "Exit" (EXITU, EXITD, EXITUF).
class ExitBtn : public MyButton {
  Q_OBJECT
 public:
  explicit ExitBtn(QWidget* parent = nullptr);
};

// 1013 "Shuffle" (SHUFFLEU, SHUFFLED, SHUFFLEUF).
class ShuffleBtn : public MyButton {
  Q_OBJECT
 public:
  explicit ShuffleBtn(QWidget* parent = nullptr);
};

// 1015 "SigGen" (SIGGENU, SIGGEND, SIGGENUF).
class SigGenBtn : public MyButton {
  Q_OBJECT
 public:
  explicit SigGenBtn(QWidget* parent = nullptr);
};

// 1016 "..." (OPTIONSU, OPTIONSD, OPTIONSUF).
class OptionsBtn : public MyButton {
  Q_OBJECT
 public:
  explicit OptionsBtn(QWidget* parent = nullptr);
};

}  // namespace calyra

#pragma once
// Where the app window goes: 1920 x 1280, centred on a screen that is larger, else at the edge.
namespace orbalin::pkg::gui {

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

struct Placement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Placement&) const = default;
};

inline constexpr int kWindowWidth = 1920;
inline constexpr int kWindowHeight = 1280;

// A screen of unknown size (zeros) gets the window at (0, 0).
Placement PlaceWindow(ScreenSize screen);

}  // namespace orbalin::pkg::gui

/*
 * Holds a clip length as whole seconds, zero until set.
 */
#pragma once

struct ClipLength {
  int seconds = 0;
};

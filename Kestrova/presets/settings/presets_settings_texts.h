// The words of Settings ▸ Presets: the list and its buttons, the built-in and custom
// preset details and the parameter form's labels and notes. Pure; any thread.
#pragma once

#include <string_view>

namespace kestrova::app {

// The list.
inline constexpr std::string_view kPresetListName = "Presets";
// Text of the placeholder label shown in the detail column when no preset is selected or the
// selected id matches no preset.
inline constexpr std::string_view kSelectPresetText = "Select a preset";
// Both the Add button's text and its accessible name; the button shows only its icon, so this
// title is what assistive tools announce.
inline constexpr std::string_view kAddCustomPresetTitle = "Add custom preset";
// Tooltip of the Add button.
inline constexpr std::string_view kAddCustomPresetHelp =
    "Adds a new custom preset (your own name, format, and quality/conversion "
    "parameters). Customs appear as chips in the main window; file-manager Quick "
    "Actions exist for the built-in presets only.";
// Text and accessible name of the Delete button, which is enabled only while the selection is a
// stored custom preset.
inline constexpr std::string_view kDeleteCustomPresetTitle = "Delete custom preset";
inline constexpr std::string_view kDeleteCustomPresetHelp =
    "Deletes the selected custom preset. Built-in presets can't be deleted "
    "\u2014 edit them and use Revert to Default instead.";
// Heading item of the list's first group; headings are enabled but not selectable and carry no
// preset id.
inline constexpr std::string_view kBuiltinPresetsHeader = "Built-in";
// Appended to a built-in row's display name when the store holds an override for that id, so a
// preset named X shows as "X (edited)".
inline constexpr std::string_view kEditedPresetSuffix = " (edited)";
// Heading of the second group, added only when at least one custom preset is visible.
inline constexpr std::string_view kCustomPresetsHeader = "Custom";
// Appended to a custom row's name when that preset reports isReadOnly().
inline constexpr std::string_view kReadOnlyPresetSuffix = " (read-only)";

// A built-in preset's detail.
inline constexpr std::string_view kBuiltinPresetNote =
    "Edits to this built-in preset apply everywhere it is used \u2014 the window chips and its "
    "file-manager Quick Action. An edited preset shows \u201c(edited)\u201d in the list and "
    "offers Revert to Default; the output filename suffix follows the edited quality value.";
// Title of the built-in detail's action that discards the override.
inline constexpr std::string_view kRevertToDefaultTitle = "Revert to Default";
// Help for that action; it contrasts deleting the override with the shipped defaults, which are
// left untouched.
inline constexpr std::string_view kRevertToDefaultHelp =
    "Discards your edits and restores this preset's shipped values (the "
    "override is deleted; the shipped defaults are never modified).";

// A custom preset's detail.
inline constexpr std::string_view kReadOnlyPresetNote =
    "This preset was created by a newer version of Kestrova, so it is read-only "
    "here \u2014 saving an edit would discard the settings this version "
    "doesn't understand. Update Kestrova to edit it, or delete it with the "
    "\u2212 button.";
// Label of the custom preset's name field.
inline constexpr std::string_view kPresetNameLabel = "Name:";
// Its example pairs the name "My GIF" with the suffix "my-gif" in the output filename.
inline constexpr std::string_view kPresetNameNote =
    "Shown on the preset's chip in the main window; also used, "
    "lowercased-and-dashed, as the output filename suffix \u2014 "
    "\u201cMy GIF\u201d saves clip-my-gif.gif next to the original.";
// One note covers every format the picker offers, naming the encoder behind each.
inline constexpr std::string_view kPresetFormatNote =
    "Output format and encoder: H.264 (ffmpeg libx264) plays everywhere; "
    "AV1 (SVT-AV1) targets the smallest files; VP9 (libvpx) writes WebM "
    "for broad web playback; H.264 hardware uses VA-API for speed; GIF "
    "renders a two-pass palette GIF.";
// Label of the custom preset's format picker.
inline constexpr std::string_view kPresetFormatLabel = "Format:";

// The parameter form.
inline constexpr std::string_view kCrfNote =
    "Constant Rate Factor (ffmpeg -crf): LOWER = better quality and a larger file. Roughly: "
    "18 near-lossless, 23\u201328 good, 33+ small. ";
// Unlike the CRF note, higher means better quality here; the 1–100 range is written into the text
// itself.
inline constexpr std::string_view kHardwareQualityNote =
    "Hardware constant quality (ffmpeg -q:v, 1\u2013100): HIGHER = better quality and a larger file. VA-API "
    "encodes are much faster than software but produce larger files at comparable quality.";
// Range sentence for x265 quality, 0–51.
inline constexpr std::string_view kH265QualityRange = "x265 accepts 0\u201351.";
// Range sentence for the other quality scales, 0–63.
inline constexpr std::string_view kQualityRange = "Accepted range 0\u201363.";
// Scale picker entries follow, from Original size to the two custom-pixel fits.
inline constexpr std::string_view kScaleOriginalTitle = "Original size";
inline constexpr std::string_view kScaleHalfTitle = "Half (\u00bd)";
inline constexpr std::string_view kScaleThirdTitle = "Third (\u2153)";
inline constexpr std::string_view kScale360Title = "360p (fit height)";
inline constexpr std::string_view kScale480Title = "480p (fit height)";
inline constexpr std::string_view kScale720Title = "720p (fit height)";
inline constexpr std::string_view kScale1080Title = "1080p (fit height)";
// The two Fit entries are the ones that take a custom pixel target.
inline constexpr std::string_view kScaleFitWidthTitle = "Fit width";
inline constexpr std::string_view kScaleFitHeightTitle = "Fit height";
// Entries of the gifsicle lossy picker: off, gifsicle's own level, or a level chosen with the
// stepper.
inline constexpr std::string_view kLossyOffTitle = "Off";
inline constexpr std::string_view kLossyDefaultTitle = "Default";
inline constexpr std::string_view kLossyLevelTitle = "Custom level";
// The note stresses that this setting trades encode time for file size, not quality.
inline constexpr std::string_view kEncoderSpeedNote =
    "Encoder effort (ffmpeg -preset, ultrafast \u2192 veryslow): slower presets compress "
    "better, so the file gets smaller at the SAME quality \u2014 this trades encode time, "
    "not quality.";
// Label of the encoder speed picker.
inline constexpr std::string_view kEncoderSpeedLabel = "Encoder speed:";
// Scale note; it says MP4 sizes are rounded to even numbers and every resize keeps the aspect
// ratio.
inline constexpr std::string_view kScaleNote =
    "Output resolution (ffmpeg scale filter): Original keeps the source size; Half/Third "
    "divide it; 360p\u20131080p set a standard output height; Fit width/height accepts a "
    "custom pixel target. Every resize keeps the aspect ratio, and MP4 dimensions are "
    "rounded to even numbers (encoder requirement).";
// Label of the scale picker.
inline constexpr std::string_view kScaleLabel = "Scale:";
// Note for the pixel field shown next to the Fit width and Fit height choices.
inline constexpr std::string_view kPixelTargetNote =
    "Pixel target for the fixed axis; the other axis follows the source aspect "
    "ratio automatically.";
// Pixel field label for the width axis; kHeightPixelsLabel is the height counterpart.
inline constexpr std::string_view kWidthPixelsLabel = "Width (px):";
// Prefix and suffix wrapped around the frame rate stepper's value, e.g. "Frame rate: 10 fps".
inline constexpr std::string_view kFrameRatePrefix = "Frame rate: ";
inline constexpr std::string_view kFrameRateSuffix = " fps";
// Frame rate note for GIF output; it gives 10 as the usual value and 5–8 for smaller files.
inline constexpr std::string_view kGifFrameRateNote =
    "GIF frames per second (ffmpeg fps filter): lower = smaller file but "
    "choppier motion. 10 is the classic screen-recording default; 5\u20138 "
    "shrinks files further.";
// Checkbox title for the frame-rate cap used by video formats.
inline constexpr std::string_view kLimitFrameRateTitle = "Limit frame rate";
inline constexpr std::string_view kLimitFrameRateNote =
    "When on, caps the output frame rate (ffmpeg -r), dropping frames above the cap to "
    "shrink the file. Off keeps the source frame rate untouched.";
// Its example: a cap of 30 halves the frame count of a 60 fps recording.
inline constexpr std::string_view kMaximumFrameRateNote =
    "Maximum output frames per second \u2014 e.g. 30 halves a 60fps screen "
    "recording's frame count.";
// Entry of the dither picker for sierra2_4a, marked as the default.
inline constexpr std::string_view kDefaultDitherTitle = "sierra2_4a (default)";
inline constexpr std::string_view kDitherNote =
    "How colors outside the 256-color GIF palette are approximated (ffmpeg paletteuse "
    "dither): sierra2_4a = best quality; bayer = smaller files with a fine crosshatch pattern; "
    "floyd_steinberg = classic grain; none = flat color bands, smallest file.";
inline constexpr std::string_view kDitherLabel = "Dither:";
inline constexpr std::string_view kLossyNote =
    "Lossy recompression (gifsicle --lossy): allows small visual artifacts to cut GIF size "
    "significantly. Off = pixel-exact; Default = gifsicle's built-in level; Custom = pick "
    "the strength yourself.";
// Label of the lossy picker.
inline constexpr std::string_view kLossyLabel = "Lossy (gifsicle):";
// Prefix of the lossy level stepper's value.
inline constexpr std::string_view kLossyLevelPrefix = "Lossy level: ";
// Level range is 1–200; the note suggests 20–80 for most clips.
inline constexpr std::string_view kLossyLevelNote =
    "gifsicle --lossy=N (1\u2013200): higher = smaller file, more "
    "artifacts. 20\u201380 is the useful range for most clips.";
// Checkbox title for the gifsicle -O3 optimization pass.
inline constexpr std::string_view kOptimizeGifTitle = "Optimize with gifsicle (-O3)";
// The note says the unoptimized GIF is kept if gifsicle fails.
inline constexpr std::string_view kOptimizeGifNote =
    "Runs gifsicle -O3 after rendering \u2014 lossless re-optimization of frames and palettes "
    "(safe, recommended). If gifsicle fails, the unoptimized GIF is kept.";
// Pixel field label for the height axis.
inline constexpr std::string_view kHeightPixelsLabel = "Height (px):";

} // namespace kestrova::app

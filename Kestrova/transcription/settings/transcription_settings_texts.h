// What the transcription settings say to the user: the run summary's wording, the price line,
// the model messages and the outcomes of the key check, catalog refresh and model addition.
// English only; apostrophes are typographic (U+2019), menu paths use ▸.
#pragma once

#include "Kestrova/transcription_core/core/transcription_texts.h"

#include <string_view>

namespace kestrova::transcription::texts {

inline constexpr std::string_view kDefaultModelDisplayName = "MAI-Transcribe 2 · Microsoft";
inline constexpr std::string_view kFormatPlainText = "Plain text";
inline constexpr std::string_view kFormatSrt = "SRT subtitles";
inline constexpr std::string_view kFormatVtt = "WebVTT subtitles";
inline constexpr std::string_view kSeparator = " · ";
inline constexpr std::string_view kSpeakerLabelsPrefix = " · Speaker labels ";
inline constexpr std::string_view kOn = "on";
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kSavedTermSingular = " saved term";
inline constexpr std::string_view kSavedTermPlural = " saved terms";
inline constexpr std::string_view kFallbackModel = "Choose a replacement model before transcribing.";
inline constexpr std::string_view kTranscribePrefix = "Transcribe ";
inline constexpr std::string_view kFileSingular = " file";
inline constexpr std::string_view kFilePlural = " files";
inline constexpr std::string_view kNoPrice = "Pricing unavailable";
inline constexpr std::string_view kFetchedPrefix = " · fetched ";
inline constexpr std::string_view kTokensInSuffix = " in / ";
inline constexpr std::string_view kTokensOutSuffix = " out per 1M tokens";
inline constexpr std::string_view kTokensSuffix = " per 1M tokens";
// "“" id "” isn’t available. Suggested replacement: “" to "”. Select a model before uploading."
inline constexpr std::string_view kUnavailableOpen = "“";
inline constexpr std::string_view kUnavailableMiddle = "” isn’t available. Suggested replacement: “";
inline constexpr std::string_view kUnavailableClose = "”. Select a model before uploading.";
// The run summary follows the model line after this.
inline constexpr std::string_view kRunSummaryJoin = ". ";

// Outcomes the settings model publishes.
inline constexpr std::string_view kKeySaveFailed = "The key couldn’t be saved to the keyring.";
inline constexpr std::string_view kNoKeySaved = "No key is saved yet.";
inline constexpr std::string_view kKeyWorks = "The key works.";
inline constexpr std::string_view kServiceUnreachable = kNetwork;
inline constexpr std::string_view kAlreadyListed = "That model is already in the list.";
// Followed by a blank, the service's web address and a full stop.
inline constexpr std::string_view kNotListedPrefix =
    "OpenRouter doesn’t list a model with that ID. Use the exact “author/model” ID from";
inline constexpr std::string_view kServiceWebAddress = "https://openrouter.ai/models";
inline constexpr std::string_view kNoAudioOrVideo = "That model doesn’t accept audio or video, so it can’t transcribe.";
inline constexpr std::string_view kUnverified =
    "The model list couldn’t be checked, so this ID can’t be verified yet. Refresh the list and try again.";

} // namespace kestrova::transcription::texts

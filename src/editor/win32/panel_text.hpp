#pragma once
// The Windows panel's texts in the two languages the page speaks: Turkish when the system's user
// interface language is Turkish, English otherwise (the page decides the same way from the
// browser's language).

#include <cstdint>

namespace varnik::editor::win32 {

enum class Language { Turkish, English };

enum class PanelText {
  Line,            // why the page opens in the browser (no WebView2 runtime)
  OpenButton,      // the button that opens the page
  BrowserStarted,  // above the address, once the browser was started on it
  BrowserFailed,   // above the address, when no browser could be started
  ServerFailed,    // when the page server could not start (no address to show)
  CopyButton,      // copies the address
  Copied,          // the copy button once it copied
  CopyFailed,      // when the clipboard would not take the address
  kCount
};

// The language for a Windows language identifier (LANGID): Turkish for any Turkish one, English
// for every other. Pure; any thread; does not allocate.
Language language_for(std::uint16_t language_id) noexcept;

// The language of this user's Windows interface. Any thread; does not allocate.
Language system_language() noexcept;

// The text in that language, never null. Pure; any thread; does not allocate.
const wchar_t* panel_text(PanelText text, Language language) noexcept;

}  // namespace varnik::editor::win32

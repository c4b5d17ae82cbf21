#include "editor/win32/panel_text.hpp"

#include <windows.h>

#include <array>
#include <cstddef>

namespace varnik::editor::win32 {
namespace {

// Every text of the panel, Turkish and English side by side, in PanelText's order.
constexpr std::array<std::array<const wchar_t*, 2>, static_cast<std::size_t>(PanelText::kCount)> kTable{{
    {L"Bu bilgisayarda WebView2 çalışma ortamı olmadığından Varnik sayfası web tarayıcınızda açılır.",
     L"Without the WebView2 Runtime on this computer, the Varnik page opens in your web browser."},
    {L"Sayfayı tarayıcıda aç", L"Open the page in the browser"},
    {L"Tarayıcınız başlatıldı. Sayfa açılmazsa bu adresi tarayıcınıza yapıştırın:",
     L"Your browser was started. If the page does not open, paste this address into it:"},
    {L"Tarayıcı başlatılamadı. Bu adresi kopyalayıp tarayıcınıza yapıştırın:",
     L"The browser could not be started. Copy this address and paste it into your browser:"},
    {L"Sayfa sunucusu başlatılamadı; ayrıntılar günlük dosyasında.",
     L"The page server could not be started; the log file has the details."},
    {L"Kopyala", L"Copy"},
    {L"Kopyalandı", L"Copied"},
    {L"Kopyalanamadı; adresi seçip elle kopyalayın.",
     L"Could not copy; select the address and copy it by hand."},
}};

}  // namespace

Language language_for(std::uint16_t language_id) noexcept {
  // PRIMARYLANGID drops the sublanguage bits, so the region does not matter: 0x041F gives 0x1F,
  // which is LANG_TURKISH.
  return PRIMARYLANGID(language_id) == LANG_TURKISH ? Language::Turkish : Language::English;
}

Language system_language() noexcept {
  return language_for(::GetUserDefaultUILanguage());
}

const wchar_t* panel_text(PanelText text, Language language) noexcept {
  const auto row = static_cast<std::size_t>(text);
  // Catches kCount and values cast from outside the enum; a negative one becomes a huge size_t and
  // stops here too.
  if (row >= kTable.size()) return L"";
  return kTable[row][language == Language::Turkish ? 0 : 1];
}

}  // namespace varnik::editor::win32

/*
 * Limits page reloads by remembering when the recent ones were granted, and supplies the text for
 * when none is left.
 */
#include "app/shell/page_recovery.hpp"

namespace app_lib::shell {

// Calls must come in time order, since only the oldest grant is tested for age. With a 60 s
// window, a grant at 0 still counts at 59 but not at 60.
bool ReloadBudget::take(Clock::time_point now) {
    while (!granted_.empty() && now - granted_.front() >= window_) granted_.pop_front();
    if (granted_.size() >= reloads_) return false;
    granted_.push_back(now);
    return true;
}

std::string_view page_failed_text(std::string_view language) {
    if (language == "fr") {
        return "Vantro ne parvient plus à afficher sa page. Quittez Vantro depuis l'icône de la barre d'état, "
               "puis relancez-le.";
    }
    if (language == "nl") {
        return "Vantro kan zijn pagina niet meer tonen. Sluit Vantro af via het pictogram in het systeemvak en "
               "start het opnieuw.";
    }
    return "Vantro can no longer show its page. Quit Vantro from its tray icon, then start it again.";
}

}  // namespace app_lib::shell

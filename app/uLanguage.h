// The program speaks French whatever the system's language: Qt's own texts
// (the file dialogs, the text fields' context menus, the message boxes'
// buttons, the names of keys in shortcuts) come from Qt's French catalogue.
#pragma once

// Loads Qt's French catalogue (qtbase_fr, Debian's qt6-translations-l10n)
// and makes French the default locale. False when the catalogue is missing:
// Qt's texts then stay in English, the program's own are French anyway.
// Safe to call more than once; needs the application object.
bool InstallFrenchTranslations();

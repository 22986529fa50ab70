/*
 * Looks up fixed German message texts by module name and number, and fills the "%s" placeholders
 * of such a text with arguments. The table is built on first use and searched by the exact
 * (module, number) pair. Formatting does not use the table and works on any string, so callers
 * first fetch a text with CatalogueText and then pass it to FormatCatalogueText.
 */
#include "framework/catalogue.h"

#include <map>
#include <utility>

namespace {

// The function-local static is built on the first call and then shared read-only, and C++11 makes
// that first initialisation thread-safe. The key is the pair, so the same number under another
// module would be a separate entry.
const std::map<std::pair<std::string, int>, std::string>& catalogue()
{
    static const std::map<std::pair<std::string, int>, std::string> texts = {
        {{"CLIEINST", 1000},
         "Die lokale Installation kann von hier aus nicht bearbeitet werden: Entweder ist keine "
         "lokale Installation eingerichtet (das geschieht mit \"Übernehmen\"), oder das Programm "
         "wurde aus der lokalen Installation selbst gestartet (dann starten Sie es bitte aus dem "
         "Programmverzeichnis des Servers)."},
        {{"CLIEINST", 1001},
         "Das Programm wurde nicht aus dem Programmverzeichnis des Servers gestartet. Bitte "
         "starten Sie es von dort."},
        {{"CLIEINST", 1002}, "Die lokale Installation wurde aktualisiert."},
        {{"CLIEINST", 1003}, "Die lokale Installation konnte nicht aktualisiert werden:\r\n%s"},
        {{"CLIEINST", 1004}, "Es ist keine lokale Installation eingerichtet."},
        {{"CLIEINST", 1005},
         "Die lokale Installation wurde entfernt. Der Client verwendet wieder das "
         "Programmverzeichnis des Servers."},
        {{"CLIEINST", 1006}, "Die lokale Installation konnte nicht gelöscht werden:\r\n%s"},
        {{"CLIEINST", 1007}, "Eine Aktualisierung der lokalen Installation ist %snotwendig."},
        {{"CLIEINST", 1008}, "Der Ordner \"%s\" existiert nicht. Soll er angelegt werden?"},
        {{"CLIEINST", 1009},
         "Der Ordner \"%s\" konnte nicht angelegt werden. Die Einzelheiten stehen im Protokoll."},
        {{"CLIEINST", 1010},
         "Der Pfad \"%s\" ist leer oder kein vollständiger Pfad. Bitte geben Sie einen vollständigen "
         "Pfad an."},
        {{"CLIEINST", 1011},
         "Der Ordner \"%s\" ist nicht leer. Bitte wählen Sie einen leeren Ordner."},
        {{"CLIEINST", 1012},
         "Die lokale Installation konnte nicht aktualisiert werden. Das Hauptmenü wird nicht "
         "gestartet; die Einzelheiten stehen im Protokoll."},
        {{"CLIEINST", 1013},
         "Der Ordner \"%s\" kann nicht als lokale Installation verwendet werden:\r\n%s"},
        {{"CLIEINST", 1014},
         "Die lokale Installation in \"%s\" wurde nicht eingerichtet. Die Konfiguration ist "
         "unverändert; der Client verwendet weiter sein bisheriges Programmverzeichnis."},
        {{"CLIEINST", 1015},
         "Der Pfad \"%s\" beginnt oder endet mit einem Leerzeichen. Bitte geben Sie den Pfad "
         "ohne Leerzeichen am Anfang und am Ende an."},
        // The lead of the error dialog of an action, and what comes after it.
        {{"CLIEINST", 1016}, "Die Aktion \"%s\" ist fehlgeschlagen:"},
        {{"CLIEINST", 1017}, "Die Aktualisierung der lokalen Installation ist fehlgeschlagen:"},
        {{"CLIEINST", 1018}, "Die unbeaufsichtigte Aktualisierung ist fehlgeschlagen:"},
        {{"CLIEINST", 1019}, "Das Hauptmenü (%s) konnte nicht gestartet werden:\r\n%s"},
        {{"CLIEINST", 1020}, "Der Pfad \"%s\" ist kein Ordner, sondern eine Datei."},
        {{"CLIEINST", 1021}, "Der Pfad \"%s\" ist kein Ordner, sondern eine Verknüpfung ohne Ziel."},
        {{"CLIEINST", 1022}, "Die Client-Konfiguration %s konnte nicht geschrieben werden: %s"},
        // The last line of an error text that shows only the first lines.
        {{"CLIEINST", 1023}, "... und weitere Fehler ..."},
        {{"CLIEINST", 1024},
         "Der Pfad \"%s\" ist zu lang: Das Hauptmenü kann nur aus einem Ordner mit höchstens %s Zeichen "
         "gestartet werden. Bitte wählen Sie einen kürzeren Pfad."},
        {{"CLIEINST", 1025},
         "%s\r\nSolange sie nicht gelesen werden kann, zeigt das Fenster keine lokale Installation, und "
         "keine Aktion ist möglich."},
        // The caption of the folder picker.
        {{"CLIEINST", 1026}, "Ordner auswählen"},
    };
    return texts;
}

} // namespace

std::string CatalogueText(const TInfoKoord& koord)
{
    auto it = catalogue().find({koord.Modul, koord.Nummer});
    // Both calls to catalogue() return the same static map, so comparing the iterator with end()
    // of the second call is valid.
    return it == catalogue().end() ? std::string() : it->second;
}

std::string FormatCatalogueText(const std::string& text, const TMeldungArgs& args)
{
    std::string r;
    r.reserve(text.size());
    // next counts every "%s" seen, including those with no argument left, which then produce
    // nothing: "a %s b %s" with the single argument "X" gives "a X b ".
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' as the last character has nothing after it and is copied as it is. A '%' followed
        // by anything other than 's' or '%' is copied too, so "50%x" stays "50%x".
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's') {
                // Arguments beyond the number of "%s" in the text are ignored.
                if (next < args.size())
                    r += args[next];
                ++next;
                ++i;
                continue;
            }
            if (text[i + 1] == '%') {
                // "%%" becomes one '%' and both characters are consumed, so "100%%s" gives "100%s"
                // and not an argument.
                r += '%';
                ++i;
                continue;
            }
        }
        r += text[i];
    }
    return r;
}

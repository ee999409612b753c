<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>CZEVClientDlg</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>Open &amp;URL or magnet link...</source>
        <translation>&amp;URL oder Magnet-Link öffnen...</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>Select &amp;all</source>
        <translation>&amp;Alle auswählen</translation>
    </message>
    <message>
        <source>&amp;Options...</source>
        <translation>&amp;Einstellungen...</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Torrents</source>
        <translation>&amp;Torrents</translation>
    </message>
    <message>
        <source>&amp;Options</source>
        <translation>&amp;Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Search Torrents</source>
        <translation>Torrents &amp;suchen</translation>
    </message>
    <message>
        <source>A&amp;dvanced columns</source>
        <translation>&amp;Erweiterte Spalten</translation>
    </message>
    <message>
        <source>A&amp;lternative speed limits</source>
        <translation>A&amp;lternative Geschwindigkeitsgrenzen</translation>
    </message>
    <message>
        <source>Use the alternative upload and download limits (Options, Speed)</source>
        <translation>Die alternativen Grenzen für Upload und Download verwenden (Einstellungen, Geschwindigkeit)</translation>
    </message>
    <message>
        <source>&amp;Torrent</source>
        <translation>&amp;Torrent</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;About Harvane</source>
        <translation>Ü&amp;ber Harvane</translation>
    </message>
    <message>
        <source>About &amp;Qt</source>
        <translation>Über &amp;Qt</translation>
    </message>
    <message>
        <source>Show / Hide</source>
        <translation>Anzeigen / Verbergen</translation>
    </message>
    <message>
        <source>&amp;Pause all</source>
        <translation>Alle &amp;anhalten</translation>
    </message>
    <message>
        <source>&amp;Resume all</source>
        <translation>Alle &amp;fortsetzen</translation>
    </message>
    <message>
        <source>Set the alternative limits...</source>
        <translation>Alternative Grenzen einstellen...</translation>
    </message>
    <message>
        <source>About Harvane</source>
        <translation>Über Harvane</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Harvane %1&lt;/h3&gt;&lt;p&gt;A BitTorrent client: .torrent files, magnet links, its own tracker.&lt;/p&gt;&lt;p&gt;Built with Qt %2.&lt;/p&gt;&lt;p&gt;Licence: %3&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Harvane %1&lt;/h3&gt;&lt;p&gt;Ein BitTorrent-Client: .torrent-Dateien, Magnet-Links, ein eigener Tracker.&lt;/p&gt;&lt;p&gt;Erstellt mit Qt %2.&lt;/p&gt;&lt;p&gt;Lizenz: %3&lt;/p&gt;</translation>
    </message>
    <message>
        <source>not stated in this build</source>
        <translation>in diesem Build nicht angegeben</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Bittorrent link:</source>
        <translation>Bittorrent-Link:</translation>
    </message>
    <message>
        <source>Torrents</source>
        <translation>Torrents</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Search Torrents</source>
        <translation>Torrents suchen</translation>
    </message>
    <message>
        <source>Not opened</source>
        <translation>Nicht geöffnet</translation>
    </message>
    <message>
        <source>Not opened: %1: %2</source>
        <translation>Nicht geöffnet: %1: %2</translation>
    </message>
</context>
<context>
    <name>Cdetails_alerts</name>
    <message>
        <source>Fatal</source>
        <translation>Fatal</translation>
    </message>
    <message>
        <source>Alert</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>Critical</source>
        <translation>Kritisch</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>All levels</source>
        <translation>Alle Stufen</translation>
    </message>
    <message>
        <source>At least %1</source>
        <translation>Mindestens %1</translation>
    </message>
    <message>
        <source>Show:</source>
        <translation>Zeigen:</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Level</source>
        <translation>Stufe</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Meldung</translation>
    </message>
</context>
<context>
    <name>Cdetails_files</name>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Open containing folder</source>
        <translation>Übergeordneten Ordner öffnen</translation>
    </message>
    <message>
        <source>Priority</source>
        <translation>Priorität</translation>
    </message>
</context>
<context>
    <name>Cdetails_general</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Copy the magnet link to the clipboard</source>
        <translation>Den Magnet-Link in die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Info hash:</source>
        <translation>Info-Hash:</translation>
    </message>
    <message>
        <source>Save path:</source>
        <translation>Speicherort:</translation>
    </message>
    <message>
        <source>Pieces:</source>
        <translation>Teile:</translation>
    </message>
    <message>
        <source>Total size:</source>
        <translation>Gesamtgröße:</translation>
    </message>
    <message>
        <source>Added:</source>
        <translation>Hinzugefügt:</translation>
    </message>
    <message>
        <source>Selected size:</source>
        <translation>Ausgewählte Größe:</translation>
    </message>
    <message>
        <source>Completed:</source>
        <translation>Fertiggestellt:</translation>
    </message>
    <message>
        <source>Ratio:</source>
        <translation>Verhältnis:</translation>
    </message>
    <message>
        <source>Private:</source>
        <translation>Privat:</translation>
    </message>
    <message>
        <source>Created by:</source>
        <translation>Erstellt mit:</translation>
    </message>
    <message>
        <source>Comment:</source>
        <translation>Kommentar:</translation>
    </message>
    <message>
        <source>Piece count × piece size; the bar beside shows the pieces had, being downloaded and missing</source>
        <translation>Anzahl der Teile × Teilgröße; der Balken daneben zeigt die vorhandenen, die gerade geladenen und die fehlenden Teile</translation>
    </message>
    <message>
        <source>A private torrent finds peers only through its trackers</source>
        <translation>Ein privater Torrent findet Peers nur über seine Tracker</translation>
    </message>
    <message>
        <source>Magnet link:</source>
        <translation>Magnet-Link:</translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation>%1 × %2</translation>
    </message>
    <message>
        <source>Uploaded %1, downloaded %2 (all sessions)</source>
        <translation>Hochgeladen %1, heruntergeladen %2 (alle Sitzungen)</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
</context>
<context>
    <name>Cdetails_pane</name>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Trackers</source>
        <translation>Tracker</translation>
    </message>
    <message>
        <source>Peers</source>
        <translation>Peers</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>Alerts</source>
        <translation>Meldungen</translation>
    </message>
</context>
<context>
    <name>Cdetails_speed</name>
    <message>
        <source>All torrents</source>
        <translation>Alle Torrents</translation>
    </message>
    <message>
        <source>Selected torrent</source>
        <translation>Ausgewählter Torrent</translation>
    </message>
    <message>
        <source>Rates of:</source>
        <translation>Raten von:</translation>
    </message>
</context>
<context>
    <name>Cdetails_trackers</name>
    <message>
        <source>Announce now</source>
        <translation>Jetzt ankündigen</translation>
    </message>
    <message>
        <source>Announce the torrent to its trackers now</source>
        <translation>Den Torrent jetzt bei seinen Trackern ankündigen</translation>
    </message>
    <message>
        <source>Copy URL</source>
        <translation>URL kopieren</translation>
    </message>
    <message>
        <source>Copy the selected tracker&apos;s URL to the clipboard</source>
        <translation>Die URL des ausgewählten Trackers in die Zwischenablage kopieren</translation>
    </message>
</context>
<context>
    <name>Cdlg_add_torrent</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Info hash: %1
The list of files comes from the peers once the torrent is added; choose which to download then, under Files.</source>
        <translation>Info-Hash: %1
Die Dateiliste kommt von den Peers, sobald der Torrent hinzugefügt ist; dann unter Dateien wählen, welche geladen werden.</translation>
    </message>
    <message>
        <source>Add %1</source>
        <translation>%1 hinzufügen</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
    <message>
        <source>Start torrent</source>
        <translation>Torrent starten</translation>
    </message>
    <message>
        <source>Don&apos;t show again</source>
        <translation>Nicht mehr anzeigen</translation>
    </message>
    <message>
        <source>Add torrents to the files location without asking; hold Shift while opening one to see this dialog again.</source>
        <translation>Torrents ohne Nachfrage zum Dateiort hinzufügen; beim Öffnen Umschalt halten, um diesen Dialog wieder zu sehen.</translation>
    </message>
    <message>
        <source>Save in:</source>
        <translation>Speichern in:</translation>
    </message>
    <message>
        <source>Save in</source>
        <translation>Speichern in</translation>
    </message>
    <message>
        <source>Free space: %1</source>
        <translation>Freier Speicher: %1</translation>
    </message>
    <message>
        <source>Free space: unknown</source>
        <translation>Freier Speicher: unbekannt</translation>
    </message>
    <message>
        <source>Selected: %1 of %2</source>
        <translation>Ausgewählt: %1 von %2</translation>
    </message>
</context>
<context>
    <name>Cdlg_make_torrent</name>
    <message>
        <source>Make torrent</source>
        <translation>Torrent erstellen</translation>
    </message>
    <message>
        <source>&amp;Load Trackers...</source>
        <translation>Tracker &amp;laden...</translation>
    </message>
    <message>
        <source>Drop files and folders here</source>
        <translation>Dateien und Ordner hier ablegen</translation>
    </message>
    <message>
        <source>Seed after Making</source>
        <translation>Nach dem Erstellen seeden</translation>
    </message>
    <message>
        <source>Use &amp;Merkle Tree</source>
        <translation>&amp;Merkle-Baum verwenden</translation>
    </message>
    <message>
        <source>&amp;Save...</source>
        <translation>&amp;Speichern...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Tracker:</source>
        <translation>Tracker:</translation>
    </message>
    <message>
        <source>Trackers:</source>
        <translation>Tracker:</translation>
    </message>
    <message>
        <source>Torrents (*.torrent)</source>
        <translation>Torrents (*.torrent)</translation>
    </message>
    <message>
        <source>Listing the files...</source>
        <translation>Dateien werden aufgelistet...</translation>
    </message>
    <message>
        <source>file</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>&amp;Private torrent</source>
        <translation>&amp;Privater Torrent</translation>
    </message>
    <message>
        <source>Peers come only from the trackers (no DHT, no peer exchange, no local discovery)</source>
        <translation>Peers kommen nur von den Trackern (kein DHT, kein Peer-Austausch, keine lokale Suche)</translation>
    </message>
    <message>
        <source>Kept in the info dictionary: another source gives another info hash</source>
        <translation>Steht im Info-Verzeichnis: eine andere Quelle ergibt einen anderen Info-Hash</translation>
    </message>
    <message>
        <source>HTTP or HTTPS URLs that serve the files, one a line</source>
        <translation>HTTP- oder HTTPS-URLs, die die Dateien bereitstellen, eine je Zeile</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>Add &amp;File...</source>
        <translation>&amp;Datei hinzufügen...</translation>
    </message>
    <message>
        <source>Add F&amp;older...</source>
        <translation>&amp;Ordner hinzufügen...</translation>
    </message>
    <message>
        <source>Web seeds:</source>
        <translation>Webseeds:</translation>
    </message>
    <message>
        <source>Comment:</source>
        <translation>Kommentar:</translation>
    </message>
    <message>
        <source>Source:</source>
        <translation>Quelle:</translation>
    </message>
    <message>
        <source>Piece size:</source>
        <translation>Stückgröße:</translation>
    </message>
    <message>
        <source>Add files</source>
        <translation>Dateien hinzufügen</translation>
    </message>
    <message>
        <source>Add a folder</source>
        <translation>Einen Ordner hinzufügen</translation>
    </message>
    <message>
        <source>%1 %2 of %3</source>
        <translation>%1 %2 zu %3</translation>
    </message>
    <message>
        <source>piece</source>
        <translation>Stück</translation>
    </message>
    <message>
        <source>pieces</source>
        <translation>Stücke</translation>
    </message>
    <message>
        <source>%1 %2, %3 (%4 bytes)</source>
        <translation>%1 %2, %3 (%4 Bytes)</translation>
    </message>
    <message>
        <source>Not a web seed URL (http:// or https://): %1</source>
        <translation>Keine Webseed-URL (http:// oder https://): %1</translation>
    </message>
</context>
<context>
    <name>Cdlg_options</name>
    <message>
        <source>The local port of the admin connection (zev and scripts); 0 = any free port</source>
        <translation>Der lokale Port der Admin-Verbindung (zev und Skripte); 0 = ein beliebiger freier Port</translation>
    </message>
    <message>
        <source>The port other peers dial to reach this client; 0 = any free port</source>
        <translation>Der Port, über den andere Peers diesen Client erreichen; 0 = ein beliebiger freier Port</translation>
    </message>
    <message>
        <source>The UDP port of the built-in tracker; 0 = any free port</source>
        <translation>Der UDP-Port des eingebauten Trackers; 0 = ein beliebiger freier Port</translation>
    </message>
    <message>
        <source>Upload limit of all torrents together; 0 = unlimited</source>
        <translation>Upload-Grenze aller Torrents zusammen; 0 = unbegrenzt</translation>
    </message>
    <message>
        <source>Download limit of all torrents together; 0 = unlimited</source>
        <translation>Download-Grenze aller Torrents zusammen; 0 = unbegrenzt</translation>
    </message>
    <message>
        <source>Upload limit while the alternative limits are on (tray menu or View menu); 0 = unlimited</source>
        <translation>Upload-Grenze, solange die alternativen Grenzen gelten (Infobereich- oder Ansicht-Menü); 0 = unbegrenzt</translation>
    </message>
    <message>
        <source>Download limit while the alternative limits are on (tray menu or View menu); 0 = unlimited</source>
        <translation>Download-Grenze, solange die alternativen Grenzen gelten (Infobereich- oder Ansicht-Menü); 0 = unbegrenzt</translation>
    </message>
    <message>
        <source>How many peers are uploaded to at the same time</source>
        <translation>An wie viele Peers gleichzeitig hochgeladen wird</translation>
    </message>
    <message>
        <source>A complete torrent stops once it has uploaded this many percent of its size; 0 = seeds without end</source>
        <translation>Ein vollständiger Torrent hält an, sobald er so viel Prozent seiner Größe hochgeladen hat; 0 = seedet ohne Ende</translation>
    </message>
    <message>
        <source>The most peers linked at once, over all torrents</source>
        <translation>Höchstzahl gleichzeitig verbundener Peers über alle Torrents</translation>
    </message>
    <message>
        <source>The address trackers should give to peers, when it is not the one they see (a name or a dotted address); empty = the trackers decide</source>
        <translation>Die Adresse, die Tracker an Peers weitergeben sollen, wenn sie nicht die ist, die sie sehen (ein Name oder eine IP-Adresse); leer = die Tracker entscheiden</translation>
    </message>
    <message>
        <source>Data goes to Incompletes/ of this folder, a copy of each .torrent file to Torrents/; empty = Documents/Harvane</source>
        <translation>Daten kommen nach Incompletes/ in diesem Ordner, eine Kopie jeder .torrent-Datei nach Torrents/; leer = Dokumente/Harvane</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
    <message>
        <source>Ask for location</source>
        <translation>Nach dem Speicherort fragen</translation>
    </message>
    <message>
        <source>Ask where the data of each opened torrent goes</source>
        <translation>Für jeden geöffneten Torrent fragen, wohin seine Daten kommen</translation>
    </message>
    <message>
        <source>Ask before removing torrents</source>
        <translation>Vor dem Entfernen von Torrents fragen</translation>
    </message>
    <message>
        <source>Ask before a torrent leaves the list, with or without its data</source>
        <translation>Fragen, bevor ein Torrent die Liste verlässt, mit oder ohne seine Daten</translation>
    </message>
    <message>
        <source>End mode</source>
        <translation>Endmodus</translation>
    </message>
    <message>
        <source>Ask every peer for the last pieces of a download, so that one slow peer does not hold up its end</source>
        <translation>Die letzten Teile eines Downloads bei allen Peers anfragen, damit ein langsamer Peer das Ende nicht aufhält</translation>
    </message>
    <message>
        <source>Lower process priority</source>
        <translation>Niedrigere Prozesspriorität</translation>
    </message>
    <message>
        <source>Run at a lower priority than other programs</source>
        <translation>Mit niedrigerer Priorität als andere Programme laufen</translation>
    </message>
    <message>
        <source>Show advanced columns</source>
        <translation>Erweiterte Spalten anzeigen</translation>
    </message>
    <message>
        <source>Show the state flags, hashes and peer addresses</source>
        <translation>Zustandskennzeichen, Hashes und Peer-Adressen anzeigen</translation>
    </message>
    <message>
        <source>Show tray icon</source>
        <translation>Symbol im Infobereich anzeigen</translation>
    </message>
    <message>
        <source>Keep an icon in the notification area; the window hides into it when minimised</source>
        <translation>Ein Symbol im Infobereich halten; das Fenster verschwindet beim Minimieren dorthin</translation>
    </message>
    <message>
        <source>Start minimized</source>
        <translation>Minimiert starten</translation>
    </message>
    <message>
        <source>Start hidden in the tray</source>
        <translation>Im Infobereich verborgen starten</translation>
    </message>
    <message>
        <source>Alternative limits on</source>
        <translation>Alternative Grenzen an</translation>
    </message>
    <message>
        <source>Use the alternative limits now (the tray menu turns them on and off)</source>
        <translation>Die alternativen Grenzen jetzt verwenden (das Menü im Infobereich schaltet sie an und aus)</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>Runter</translation>
    </message>
    <message>
        <source>KiB/s</source>
        <translation>KiB/s</translation>
    </message>
    <message>
        <source>Downloads</source>
        <translation>Downloads</translation>
    </message>
    <message>
        <source>Files location</source>
        <translation>Speicherort</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Verbindung</translation>
    </message>
    <message>
        <source>Peer port</source>
        <translation>Peer-Port</translation>
    </message>
    <message>
        <source>Peer limit</source>
        <translation>Peer-Grenze</translation>
    </message>
    <message>
        <source>Upload slots</source>
        <translation>Upload-Plätze</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>Rate limits</source>
        <translation>Grenzen</translation>
    </message>
    <message>
        <source>Alternative limits</source>
        <translation>Alternative Grenzen</translation>
    </message>
    <message>
        <source>0 = unlimited. The alternative limits (the turtle of other clients) are turned on and off from the tray menu.</source>
        <translation>0 = unbegrenzt. Die alternativen Grenzen (die Schildkröte anderer Clients) werden im Menü des Infobereichs an- und ausgeschaltet.</translation>
    </message>
    <message>
        <source>Seeding</source>
        <translation>Seeden</translation>
    </message>
    <message>
        <source>Seeding ratio (%)</source>
        <translation>Seed-Verhältnis (%)</translation>
    </message>
    <message>
        <source>0 = seed without end.</source>
        <translation>0 = ohne Ende seeden.</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>Admin port</source>
        <translation>Admin-Port</translation>
    </message>
    <message>
        <source>Tracker port</source>
        <translation>Tracker-Port</translation>
    </message>
    <message>
        <source>Public IP address</source>
        <translation>Öffentliche IP-Adresse</translation>
    </message>
    <message>
        <source>Please enter an integer between 0 and 65535.</source>
        <translation>Bitte eine ganze Zahl zwischen 0 und 65535 eingeben.</translation>
    </message>
    <message>
        <source>Please enter an integer.</source>
        <translation>Bitte eine ganze Zahl eingeben.</translation>
    </message>
    <message>
        <source>Please enter an integer between 0 and 2097151.</source>
        <translation>Bitte eine ganze Zahl zwischen 0 und 2097151 eingeben.</translation>
    </message>
    <message>
        <source>Map port with UPnP / NAT-PMP</source>
        <translation>Port per UPnP / NAT-PMP weiterleiten</translation>
    </message>
    <message>
        <source>Ask the router to forward the peer port to this computer, so that peers outside can dial in</source>
        <translation>Den Router bitten, den Peer-Port an diesen Computer weiterzuleiten, damit Peers von außen sich verbinden können</translation>
    </message>
    <message>
        <source>Find peers on the local network</source>
        <translation>Peers im lokalen Netz finden</translation>
    </message>
    <message>
        <source>Announce the torrents on the local network and take the peers other clients announce there</source>
        <translation>Die Torrents im lokalen Netz bekanntgeben und die Peers übernehmen, die andere Clients dort bekanntgeben</translation>
    </message>
    <message>
        <source>The HTTP port of the remote control (Transmission&apos;s RPC protocol and a web page); 0 = off</source>
        <translation>Der HTTP-Port der Fernsteuerung (RPC-Protokoll von Transmission und eine Webseite); 0 = aus</translation>
    </message>
    <message>
        <source>The address the remote control listens on: 127.0.0.1 for this computer only; any other address needs a password</source>
        <translation>Die Adresse, auf der die Fernsteuerung lauscht: 127.0.0.1 nur für diesen Computer; jede andere Adresse braucht ein Passwort</translation>
    </message>
    <message>
        <source>The user name remote programs give</source>
        <translation>Der Benutzername, den entfernte Programme angeben</translation>
    </message>
    <message>
        <source>A new password; only a salted hash of it is kept. Left empty, the password set stays.</source>
        <translation>Ein neues Passwort; gespeichert wird nur ein gesalzener Hash davon. Leer gelassen, bleibt das gesetzte Passwort.</translation>
    </message>
    <message>
        <source>No password</source>
        <translation>Kein Passwort</translation>
    </message>
    <message>
        <source>Remove the password (this computer only then)</source>
        <translation>Das Passwort entfernen (dann nur für diesen Computer)</translation>
    </message>
    <message>
        <source>Remote control</source>
        <translation>Fernsteuerung</translation>
    </message>
    <message>
        <source>Remote control port</source>
        <translation>Port der Fernsteuerung</translation>
    </message>
    <message>
        <source>Listen on</source>
        <translation>Lauschen auf</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>0 = off. Programs that speak Transmission&apos;s RPC protocol (transmission-remote, remote GUIs, media managers) and a browser (http://127.0.0.1:PORT/) drive this client through it.</source>
        <translation>0 = aus. Programme, die das RPC-Protokoll von Transmission sprechen (transmission-remote, entfernte Oberflächen, Medienverwaltungen), und ein Browser (http://127.0.0.1:PORT/) steuern diesen Client darüber.</translation>
    </message>
    <message>
        <source>(unchanged)</source>
        <translation>(unverändert)</translation>
    </message>
    <message>
        <source>Prefer plain</source>
        <translation>Unverschlüsselt bevorzugen</translation>
    </message>
    <message>
        <source>Prefer encrypted</source>
        <translation>Verschlüsselt bevorzugen</translation>
    </message>
    <message>
        <source>Require encrypted</source>
        <translation>Verschlüsselung verlangen</translation>
    </message>
    <message>
        <source>Prefer plain: plain links, encrypted when a peer drops a plain one. Prefer encrypted: the other way round. Require encrypted: plain links are refused both ways.</source>
        <translation>Unverschlüsselt bevorzugen: unverschlüsselte Verbindungen, verschlüsselt, wenn ein Peer eine unverschlüsselte abbricht. Verschlüsselt bevorzugen: umgekehrt. Verschlüsselung verlangen: unverschlüsselte Verbindungen werden in beide Richtungen abgelehnt.</translation>
    </message>
    <message>
        <source>the files location</source>
        <translation>der Dateiort</translation>
    </message>
    <message>
        <source>Where data complete in Incompletes/ moves to; empty = the files location itself</source>
        <translation>Wohin fertige Daten aus Incompletes/ verschoben werden; leer = der Dateiort selbst</translation>
    </message>
    <message>
        <source>Show the add dialog</source>
        <translation>Den Hinzufügen-Dialog zeigen</translation>
    </message>
    <message>
        <source>Choose the folder and the files of each torrent as it is opened (Shift while opening shows it anyway)</source>
        <translation>Ordner und Dateien jedes Torrents beim Öffnen wählen (Umschalt beim Öffnen zeigt ihn trotzdem)</translation>
    </message>
    <message>
        <source>Move completed downloads to</source>
        <translation>Fertige Downloads verschieben nach</translation>
    </message>
    <message>
        <source>Encryption</source>
        <translation>Verschlüsselung</translation>
    </message>
    <message>
        <source>Find peers through the DHT</source>
        <translation>Peers über das DHT finden</translation>
    </message>
    <message>
        <source>Take part in the Mainline DHT, which finds peers without a tracker (torrents without trackers and magnet links need it)</source>
        <translation>Am Mainline-DHT teilnehmen, das Peers ohne Tracker findet (Torrents ohne Tracker und Magnet-Links brauchen es)</translation>
    </message>
    <message>
        <source>The DHT&apos;s UDP port; 0 = the peer port&apos;s number</source>
        <translation>Der UDP-Port des DHT; 0 = die Nummer des Peer-Ports</translation>
    </message>
    <message>
        <source>DHT port</source>
        <translation>DHT-Port</translation>
    </message>
    <message>
        <source>Tracker accounts...</source>
        <translation>Tracker-Konten...</translation>
    </message>
    <message>
        <source>User names and passwords for trackers that ask for a log-in</source>
        <translation>Benutzernamen und Passwörter für Tracker, die eine Anmeldung verlangen</translation>
    </message>
    <message>
        <source>Tracker log-ins</source>
        <translation>Tracker-Anmeldungen</translation>
    </message>
</context>
<context>
    <name>Cdlg_rate_limits</name>
    <message>
        <source>Rate limits - </source>
        <translation>Grenzen - </translation>
    </message>
    <message>
        <source>Upload rate (kbyte/s)</source>
        <translation>Upload-Rate (KiB/s)</translation>
    </message>
    <message>
        <source>Download rate (kbyte/s)</source>
        <translation>Download-Rate (KiB/s)</translation>
    </message>
    <message>
        <source>0 means no limit of its own.</source>
        <translation>0 heißt: keine eigene Grenze.</translation>
    </message>
    <message>
        <source>Please enter an integer between 0 and 2097151.</source>
        <translation>Bitte eine ganze Zahl zwischen 0 und 2097151 eingeben.</translation>
    </message>
</context>
<context>
    <name>Cdlg_remove</name>
    <message>
        <source>Remove and delete data</source>
        <translation>Entfernen und Daten löschen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Remove &quot;%1&quot; and move its data to the Trash?</source>
        <translation>„%1“ entfernen und seine Daten in den Papierkorb verschieben?</translation>
    </message>
    <message>
        <source>Remove &quot;%1&quot; from the list? Its data stays where it is.</source>
        <translation>„%1“ aus der Liste entfernen? Seine Daten bleiben, wo sie sind.</translation>
    </message>
    <message numerus="yes">
        <source>Remove these %n torrents and move their data to the Trash?</source>
        <translation>
            <numerusform>Diesen Torrent entfernen und seine Daten in den Papierkorb verschieben?</numerusform>
            <numerusform>Diese %n Torrents entfernen und ihre Daten in den Papierkorb verschieben?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Remove these %n torrents from the list? Their data stays where it is.</source>
        <translation>
            <numerusform>Diesen Torrent aus der Liste entfernen? Seine Daten bleiben, wo sie sind.</numerusform>
            <numerusform>Diese %n Torrents aus der Liste entfernen? Ihre Daten bleiben, wo sie sind.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>und %n weiterer</numerusform>
            <numerusform>und %n weitere</numerusform>
        </translation>
    </message>
    <message>
        <source>Don&apos;t ask again</source>
        <translation>Nicht mehr fragen</translation>
    </message>
</context>
<context>
    <name>Cdlg_tracker</name>
    <message>
        <source>Tracker</source>
        <translation>Tracker</translation>
    </message>
    <message>
        <source>Tracker:</source>
        <translation>Tracker:</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
</context>
<context>
    <name>Cdlg_trackers</name>
    <message>
        <source>Tracker</source>
        <translation>Tracker</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>Insert...</source>
        <translation>Einfügen...</translation>
    </message>
    <message>
        <source>Edit...</source>
        <translation>Bearbeiten...</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Tracker accounts</source>
        <translation>Tracker-Konten</translation>
    </message>
</context>
<context>
    <name>Cfile_tree_model</name>
    <message>
        <source>Skip</source>
        <translation>Überspringen</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Niedrig</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Mixed</source>
        <translation>Gemischt</translation>
    </message>
</context>
<context>
    <name>Clist_model</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Übrig</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Priority</source>
        <translation>Priorität</translation>
    </message>
    <message>
        <source>Hash</source>
        <translation>Hash</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>Heruntergeladen</translation>
    </message>
    <message>
        <source>Uploaded</source>
        <translation>Hochgeladen</translation>
    </message>
    <message>
        <source>Down rate</source>
        <translation>Download-Rate</translation>
    </message>
    <message>
        <source>Up rate</source>
        <translation>Upload-Rate</translation>
    </message>
    <message>
        <source>ETA</source>
        <translation>Restzeit</translation>
    </message>
    <message>
        <source>Leechers</source>
        <translation>Leecher</translation>
    </message>
    <message>
        <source>Seeders</source>
        <translation>Seeder</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>Kennzeichen</translation>
    </message>
    <message>
        <source>Peer ID</source>
        <translation>Peer-ID</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Client</source>
        <translation>Client</translation>
    </message>
    <message>
        <source>we choke the peer</source>
        <translation>wir sperren den Peer (choke)</translation>
    </message>
    <message>
        <source>the peer chokes us</source>
        <translation>der Peer sperrt uns (choke)</translation>
    </message>
    <message>
        <source>we are interested in the peer</source>
        <translation>wir sind am Peer interessiert</translation>
    </message>
    <message>
        <source>the peer is interested in us</source>
        <translation>der Peer ist an uns interessiert</translation>
    </message>
    <message>
        <source>incoming: the peer opened the link</source>
        <translation>eingehend: der Peer hat die Verbindung geöffnet</translation>
    </message>
    <message>
        <source>encrypted link</source>
        <translation>verschlüsselte Verbindung</translation>
    </message>
    <message>
        <source>snubbed: the peer has sent us nothing for a while</source>
        <translation>brüskiert: der Peer hat uns eine Weile nichts gesendet</translation>
    </message>
</context>
<context>
    <name>Cmake_torrent_file_model</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
</context>
<context>
    <name>Cmessage_bar</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>Cpage_torrents</name>
    <message>
        <source>Opened</source>
        <translation>Geöffnet</translation>
    </message>
    <message>
        <source>not a valid magnet: or zevp:// link</source>
        <translation>kein gültiger magnet:- oder zevp://-Link</translation>
    </message>
    <message>
        <source>Not opened: %1: the engine refused its metainfo.</source>
        <translation>Nicht geöffnet: %1: die Engine lehnt seine Metadaten ab.</translation>
    </message>
    <message>
        <source>%1 is already open.</source>
        <translation>%1 ist schon geöffnet.</translation>
    </message>
    <message>
        <source>Not opened: %1: the engine cannot take it now.</source>
        <translation>Nicht geöffnet: %1: die Engine kann ihn gerade nicht annehmen.</translation>
    </message>
    <message>
        <source>Open...</source>
        <translation>Öffnen...</translation>
    </message>
    <message>
        <source>Open torrent</source>
        <translation>Torrent öffnen</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>Remove torrent (the data stays)</source>
        <translation>Torrent entfernen (die Daten bleiben)</translation>
    </message>
    <message>
        <source>Explore</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Resume Transfer</source>
        <translation>Übertragung fortsetzen</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Pause Transfer</source>
        <translation>Übertragung anhalten</translation>
    </message>
    <message>
        <source>Copy URL</source>
        <translation>URL kopieren</translation>
    </message>
    <message>
        <source>Paste URL</source>
        <translation>URL einfügen</translation>
    </message>
    <message>
        <source>Files...</source>
        <translation>Dateien...</translation>
    </message>
    <message>
        <source>&amp;Announce</source>
        <translation>&amp;Ankündigen</translation>
    </message>
    <message>
        <source>Announce</source>
        <translation>Ankündigen</translation>
    </message>
    <message>
        <source>Explore Tracker</source>
        <translation>Tracker besuchen</translation>
    </message>
    <message>
        <source>Make...</source>
        <translation>Erstellen...</translation>
    </message>
    <message>
        <source>Make torrent</source>
        <translation>Torrent erstellen</translation>
    </message>
    <message>
        <source>Remove and &amp;delete data</source>
        <translation>Entfernen und Daten &amp;löschen</translation>
    </message>
    <message>
        <source>Remove torrent and delete data</source>
        <translation>Torrent entfernen und Daten löschen</translation>
    </message>
    <message>
        <source>Copy Hash</source>
        <translation>Hash kopieren</translation>
    </message>
    <message>
        <source>Copy Announce URL</source>
        <translation>Announce-URL kopieren</translation>
    </message>
    <message>
        <source>Copy Anounce URL</source>
        <translation>Announce-URL kopieren</translation>
    </message>
    <message>
        <source>Rate limits...</source>
        <translation>Grenzen...</translation>
    </message>
    <message>
        <source>&amp;Torrent</source>
        <translation>&amp;Torrent</translation>
    </message>
    <message>
        <source>Clipboard</source>
        <translation>Zwischenablage</translation>
    </message>
    <message>
        <source>Torrents (*.torrent)</source>
        <translation>Torrents (*.torrent)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Not opened: %1 is not a file.</source>
        <translation>Nicht geöffnet: %1 ist keine Datei.</translation>
    </message>
    <message>
        <source>Not opened: %1: %2.</source>
        <translation>Nicht geöffnet: %1: %2.</translation>
    </message>
    <message>
        <source>The remote control is off: %1</source>
        <translation>Die Fernsteuerung ist aus: %1</translation>
    </message>
    <message>
        <source>The data was not moved: %1</source>
        <translation>Die Daten wurden nicht verschoben: %1</translation>
    </message>
    <message>
        <source>Set location</source>
        <translation>Speicherort ändern</translation>
    </message>
    <message>
        <source>Moving the data to %1</source>
        <translation>Die Daten werden nach %1 verschoben</translation>
    </message>
    <message>
        <source>Set location...</source>
        <translation>Speicherort ändern...</translation>
    </message>
    <message>
        <source>Filter torrents by name (Ctrl+F)</source>
        <translation>Torrents nach Namen filtern (Strg+F)</translation>
    </message>
    <message>
        <source>Tracker accounts...</source>
        <translation>Tracker-Konten...</translation>
    </message>
    <message>
        <source>Tracker accounts</source>
        <translation>Tracker-Konten</translation>
    </message>
</context>
<context>
    <name>Cpiece_map</name>
    <message>
        <source>The pieces, first to last: had, being downloaded (green) and missing</source>
        <translation>Die Teile, vom ersten bis zum letzten: vorhanden, werden geladen (grün) und fehlend</translation>
    </message>
</context>
<context>
    <name>Cspeed_graph</name>
    <message>
        <source>Now</source>
        <translation>Jetzt</translation>
    </message>
    <message>
        <source>-%1 min</source>
        <translation>-%1 min</translation>
    </message>
    <message>
        <source>Download: %1</source>
        <translation>Download: %1</translation>
    </message>
    <message>
        <source>Upload: %1</source>
        <translation>Upload: %1</translation>
    </message>
</context>
<context>
    <name>Cstate_list</name>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>Cstatus_bar</name>
    <message>
        <source>[alternative limits]</source>
        <translation>[alternative Grenzen]</translation>
    </message>
    <message>
        <source>%1 downloading, %2 seeding</source>
        <translation>%1 laden herunter, %2 seeden</translation>
    </message>
    <message>
        <source>Free: %1</source>
        <translation>Frei: %1</translation>
    </message>
    <message>
        <source>Not listening</source>
        <translation>Kein Port offen</translation>
    </message>
    <message>
        <source>The engine has no port for peers to dial.</source>
        <translation>Die Engine hat keinen Port, über den Peers sie erreichen.</translation>
    </message>
    <message>
        <source>Port %1: reachable</source>
        <translation>Port %1: erreichbar</translation>
    </message>
    <message>
        <source>A peer has dialled in: the port can be reached from outside.</source>
        <translation>Ein Peer hat sich verbunden: der Port ist von außen erreichbar.</translation>
    </message>
    <message>
        <source>Port %1: listening</source>
        <translation>Port %1: wartet</translation>
    </message>
    <message>
        <source>The engine listens on this port. Whether peers outside can reach it is known once one dials in.</source>
        <translation>Die Engine wartet an diesem Port. Ob Peers von außen ihn erreichen, zeigt sich, sobald sich einer verbindet.</translation>
    </message>
    <message>
        <source>Total download and upload rates (their limits in brackets)</source>
        <translation>Gesamte Download- und Upload-Rate (ihre Grenzen in Klammern)</translation>
    </message>
    <message>
        <source>Free space in the files location</source>
        <translation>Freier Platz am Speicherort</translation>
    </message>
    <message>
        <source>Port %1: mapped</source>
        <translation>Port %1: weitergeleitet</translation>
    </message>
    <message>
        <source>The router forwards this port to the engine.</source>
        <translation>Der Router leitet diesen Port an die Engine weiter.</translation>
    </message>
    <message>
        <source>DHT: 1 node</source>
        <translation>DHT: 1 Knoten</translation>
    </message>
    <message>
        <source>DHT: %1 nodes</source>
        <translation>DHT: %1 Knoten</translation>
    </message>
    <message>
        <source>Nodes the DHT knows (it finds peers without trackers)</source>
        <translation>Knoten, die das DHT kennt (es findet Peers ohne Tracker)</translation>
    </message>
</context>
<context>
    <name>Ctorrent_fetcher</name>
    <message>
        <source>not a URL</source>
        <translation>keine URL</translation>
    </message>
    <message>
        <source>larger than a torrent file can be</source>
        <translation>größer, als eine Torrent-Datei sein kann</translation>
    </message>
</context>
<context>
    <name>Ctracker_model</name>
    <message>
        <source>Working</source>
        <translation>Funktioniert</translation>
    </message>
    <message>
        <source>Updating</source>
        <translation>Wird aktualisiert</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Not contacted</source>
        <translation>Nicht kontaktiert</translation>
    </message>
    <message>
        <source>Seeds the tracker counted in its last reply</source>
        <translation>Seeds laut der letzten Antwort des Trackers</translation>
    </message>
    <message>
        <source>Leechers the tracker counted in its last reply</source>
        <translation>Leecher laut der letzten Antwort des Trackers</translation>
    </message>
    <message>
        <source>Times the tracker saw the torrent downloaded in full</source>
        <translation>Wie oft der Tracker den Torrent vollständig heruntergeladen sah</translation>
    </message>
    <message>
        <source>Peers in the tracker&apos;s last reply</source>
        <translation>Peers in der letzten Antwort des Trackers</translation>
    </message>
    <message>
        <source>Time until the next announce to this tracker</source>
        <translation>Zeit bis zur nächsten Ankündigung bei diesem Tracker</translation>
    </message>
    <message>
        <source>Tier</source>
        <translation>Stufe</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Seeds</source>
        <translation>Seeds</translation>
    </message>
    <message>
        <source>Leechers</source>
        <translation>Leecher</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>Heruntergeladen</translation>
    </message>
    <message>
        <source>Peers</source>
        <translation>Peers</translation>
    </message>
    <message>
        <source>Next announce</source>
        <translation>Nächste Ankündigung</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Harvane, a BitTorrent client</source>
        <translation>Harvane, ein BitTorrent-Client</translation>
    </message>
    <message>
        <source>A .torrent file or a magnet link to open</source>
        <translation>Eine .torrent-Datei oder ein Magnet-Link zum Öffnen</translation>
    </message>
</context>
<context>
    <name>open_refusal</name>
    <message>
        <source>not a .torrent file</source>
        <translation>keine .torrent-Datei</translation>
    </message>
    <message>
        <source>it names no tracker (no announce URL)</source>
        <translation>sie nennt keinen Tracker (keine Announce-URL)</translation>
    </message>
    <message>
        <source>it has no name, or a file path that is not allowed here</source>
        <translation>sie hat keinen Namen oder einen Dateipfad, der hier nicht erlaubt ist</translation>
    </message>
    <message>
        <source>it lists a file of no length</source>
        <translation>sie enthält eine Datei ohne Länge</translation>
    </message>
    <message>
        <source>its name is not allowed as a file name here</source>
        <translation>ihr Name ist hier als Dateiname nicht erlaubt</translation>
    </message>
    <message>
        <source>its piece length is outside 16 KiB to 4 MiB</source>
        <translation>ihre Stückgröße liegt nicht zwischen 16 KiB und 4 MiB</translation>
    </message>
</context>
<context>
    <name>state_filter</name>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Lädt herunter</translation>
    </message>
    <message>
        <source>Seeding</source>
        <translation>Seeden</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Vollständig</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
</context>
<context>
    <name>torrent_state</name>
    <message>
        <source>Checking</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <source>Getting metadata</source>
        <translation>Metadaten werden geholt</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>Lädt herunter</translation>
    </message>
    <message>
        <source>Stalled</source>
        <translation>Stockt</translation>
    </message>
    <message>
        <source>Seeding</source>
        <translation>Seeden</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Vollständig</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Fehler: </translation>
    </message>
</context>
</TS>

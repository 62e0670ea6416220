<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>ArchiveExtractor</name>
    <message>
        <source>The archive has more than %1 entries.</source>
        <translation>Das Archiv enthält mehr als %1 Einträge.</translation>
    </message>
    <message>
        <source>The model in the archive is larger than %1.</source>
        <translation>Das Modell im Archiv ist größer als %1.</translation>
    </message>
</context>
<context>
    <name>CanvasPainter</name>
    <message>
        <source>Before</source>
        <translation>Vorher</translation>
    </message>
    <message>
        <source>After</source>
        <translation>Nachher</translation>
    </message>
</context>
<context>
    <name>Cli</name>
    <message>
        <source>Another photo has the same name, and both would be saved as %1.png.</source>
        <translation>Ein anderes Foto hat denselben Namen, und beide würden als %1.png gespeichert.</translation>
    </message>
    <message>
        <source>No mask named %1 in %2.</source>
        <translation>Keine Maske namens %1 in %2.</translation>
    </message>
    <message>
        <source>More than one mask named %1: %2.</source>
        <translation>Mehr als eine Maske namens %1: %2.</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>1 photo</source>
        <translation>1 Foto</translation>
    </message>
    <message>
        <source>%1 photos</source>
        <translation>%1 Fotos</translation>
    </message>
    <message>
        <source>No such folder: %1</source>
        <translation>Diesen Ordner gibt es nicht: %1</translation>
    </message>
    <message>
        <source>Couldn't create the folder %1.</source>
        <translation>Der Ordner %1 konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>The output folder must be neither the photo folder nor the mask folder.</source>
        <translation>Der Zielordner darf weder der Foto- noch der Maskenordner sein.</translation>
    </message>
    <message>
        <source>No photos in %1.</source>
        <translation>Keine Fotos in %1.</translation>
    </message>
    <message>
        <source>, about %1 left</source>
        <translation>, noch etwa %1</translation>
    </message>
    <message>
        <source>Not erased:</source>
        <translation>Nicht bearbeitet:</translation>
    </message>
    <message>
        <source>Stopped: %1 of %2 erased.</source>
        <translation>Angehalten: %1 von %2 bearbeitet.</translation>
    </message>
    <message>
        <source>%1 of %2 erased in %3.</source>
        <translation>%1 von %2 in %3 bearbeitet.</translation>
    </message>
    <message>
        <source>%1 of %2 failed.</source>
        <translation>%1 von %2 fehlgeschlagen.</translation>
    </message>
    <message>
        <source>
Stopping once the photo in progress is done (Ctrl+C again stops at once)...
</source>
        <translation>
Hält an, sobald das laufende Foto fertig ist (erneut Strg+C hält sofort an) …
</translation>
    </message>
    <message>
        <source>Usage: quillo-cli convert IN OUT.png (IN may be - for standard input)</source>
        <translation>Aufruf: quillo-cli convert EIN AUS.png (EIN darf - für die Standardeingabe sein)</translation>
    </message>
    <message>
        <source>Usage: quillo-cli compile IN.pt OUT.ptc</source>
        <translation>Aufruf: quillo-cli compile EIN.pt AUS.ptc</translation>
    </message>
    <message>
        <source>Couldn't create %1.</source>
        <translation>%1 konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>The file isn't a valid TorchScript model: %1</source>
        <translation>Die Datei ist kein gültiges TorchScript-Modell: %1</translation>
    </message>
    <message>
        <source>Unknown command: %1</source>
        <translation>Unbekannter Befehl: %1</translation>
    </message>
    <message>
        <source>Usage: quillo-cli model status</source>
        <translation>Aufruf: quillo-cli model status</translation>
    </message>
    <message>
        <source>Usage: quillo-cli model url [URL | --reset]</source>
        <translation>Aufruf: quillo-cli model url [URL | --reset]</translation>
    </message>
    <message>
        <source>Not changed: the download location must be an https URL.</source>
        <translation>Nicht geändert: Die Download-Adresse muss eine https-URL sein.</translation>
    </message>
    <message>
        <source>No certificate found in %1.</source>
        <translation>Kein Zertifikat in %1 gefunden.</translation>
    </message>
    <message>
        <source>Usage: quillo-cli model download [--cacert FILE]</source>
        <translation>Aufruf: quillo-cli model download [--cacert DATEI]</translation>
    </message>
    <message>
        <source>Interrupted: the download was cancelled.</source>
        <translation>Unterbrochen: Der Download wurde abgebrochen.</translation>
    </message>
    <message>
        <source>Usage: quillo-cli model install FILE</source>
        <translation>Aufruf: quillo-cli model install DATEI</translation>
    </message>
    <message>
        <source>No such file: %1</source>
        <translation>Diese Datei gibt es nicht: %1</translation>
    </message>
    <message>
        <source>Interrupted.</source>
        <translation>Unterbrochen.</translation>
    </message>
    <message>
        <source>Usage: quillo-cli model delete</source>
        <translation>Aufruf: quillo-cli model delete</translation>
    </message>
    <message>
        <source>Usage: quillo-cli model status | url [URL | --reset] | download [--cacert FILE] | install FILE | delete</source>
        <translation>Aufruf: quillo-cli model status | url [URL | --reset] | download [--cacert DATEI] | install DATEI | delete</translation>
    </message>
    <message>
        <source>Couldn't read the mask as an image.</source>
        <translation>Die Maske konnte nicht als Bild gelesen werden.</translation>
    </message>
    <message>
        <source>The mask is %1 but the image is %2.</source>
        <translation>Die Maske ist %1 groß, das Bild aber %2.</translation>
    </message>
    <message>
        <source>Erasing failed: %1</source>
        <translation>Entfernen fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>model %1 s, everything else %2 s</source>
        <translation>Modell %1 s, alles Übrige %2 s</translation>
    </message>
    <message>
        <source>Not changed: couldn't write the settings file %1.</source>
        <translation>Nicht geändert: Die Einstellungsdatei %1 konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Usage: quillo-cli erase --batch IMAGES_DIR MASKS_DIR OUT_DIR --model FILE [--full-size]</source>
        <translation>Aufruf: quillo-cli erase --batch BILDORDNER MASKENORDNER ZIELORDNER --model DATEI [--full-size]</translation>
    </message>
    <message>
        <source>Usage: quillo-cli erase IMAGE MASK OUT.png --model FILE [--full-size]</source>
        <translation>Aufruf: quillo-cli erase BILD MASKE AUS.png --model DATEI [--full-size]</translation>
    </message>
    <message>
        <source>Usage: quillo-cli COMMAND [ARGS]

Commands:
  convert IN OUT.png          Load IN exactly as the editor opens a file and write OUT as
                              Save as PNG does. IN "-" reads image bytes from standard input,
                              loaded as dropped image data.
  erase IMAGE MASK OUT.png --model FILE [--full-size]
                              Erase the area that MASK marks (grey-scale, same size as the
                              loaded IMAGE; 0 keeps, 255 erases) with the model FILE (.pt or
                              .ptc), as the editor's Erase does. Prints the time spent.
                              --full-size: MASK and OUT are at the photo's own upright size
                              (photos over 3072 pixels are loaded smaller for the model); every
                              pixel outside the painted area is the photo's own, as in Export.
  erase --batch IMAGES_DIR MASKS_DIR OUT_DIR --model FILE [--full-size]
                              Erase every photo in IMAGES_DIR with the mask of the same name
                              (up to the extension) from MASKS_DIR, loading the model once, and
                              write OUT_DIR/NAME.png for each. Shows the count and the time
                              left; a photo that fails is reported and skipped, and the failed
                              ones are listed at the end (exit code 1). Ctrl+C or SIGTERM
                              stops when the photo in progress is done, without writing it
                              (a second Ctrl+C at once); no half-written file is left.
  compile IN.pt OUT.ptc       Compile a TorchScript model as the installation does.
  model status                Show the installed model's state.
  model url [URL | --reset]   Show or set the model download location.
  model download [--cacert FILE]
                              Download and install the model.
  model install FILE          Install a model file or a zip holding one.
  model delete                Remove the installed model.

  --version                   Show the version.

On failure the last line on standard error is the message, and the exit code is not 0.
</source>
        <translation>Aufruf: quillo-cli BEFEHL [ARGUMENTE]

Befehle:
  convert EIN AUS.png         EIN genau so laden, wie der Editor eine Datei öffnet, und AUS
                              so schreiben, wie „Als PNG speichern“ es tut. EIN „-“ liest
                              Bilddaten von der Standardeingabe, geladen wie abgelegte Daten.
  erase BILD MASKE AUS.png --model DATEI [--full-size]
                              Den Bereich, den MASKE markiert (Graustufen, so groß wie das
                              geladene BILD; 0 behält, 255 entfernt), mit dem Modell DATEI
                              (.pt oder .ptc) entfernen, wie „Entfernen“ im Editor. Gibt die
                              benötigte Zeit aus.
                              --full-size: MASKE und AUS haben die eigene, aufrechte Größe des
                              Fotos (Fotos über 3072 Pixel werden für das Modell kleiner
                              geladen); jedes Pixel außerhalb des bemalten Bereichs ist das
                              des Fotos, wie beim Export.
  erase --batch BILDORDNER MASKENORDNER ZIELORDNER --model DATEI [--full-size]
                              Jedes Foto in BILDORDNER mit der gleichnamigen Maske (bis auf
                              die Endung) aus MASKENORDNER bearbeiten, das Modell nur einmal
                              laden und für jedes ZIELORDNER/NAME.png schreiben. Zeigt die
                              Anzahl und die verbleibende Zeit; ein Foto, das fehlschlägt,
                              wird gemeldet und übersprungen, und die fehlgeschlagenen
                              werden am Ende aufgelistet (Exit-Code 1). Strg+C oder SIGTERM
                              hält an, sobald das laufende Foto fertig ist, ohne es zu
                              schreiben (ein zweites Strg+C sofort); keine halb geschriebene
                              Datei bleibt zurück.
  compile EIN.pt AUS.ptc      Ein TorchScript-Modell so kompilieren, wie die Installation es
                              tut.
  model status                Den Zustand des installierten Modells zeigen.
  model url [URL | --reset]   Die Download-Adresse des Modells zeigen oder festlegen.
  model download [--cacert DATEI]
                              Das Modell herunterladen und installieren.
  model install DATEI         Eine Modelldatei oder ein ZIP-Archiv mit einer installieren.
  model delete                Das installierte Modell entfernen.

  --version                   Die Version zeigen.

Bei einem Fehler ist die letzte Zeile auf der Standardfehlerausgabe die Meldung, und der
Exit-Code ist nicht 0.
</translation>
    </message>
</context>
<context>
    <name>Engine</name>
    <message>
        <source>Unknown error.</source>
        <translation>Unbekannter Fehler.</translation>
    </message>
    <message>
        <source>The model engine stopped unexpectedly.</source>
        <translation>Die Modell-Engine wurde unerwartet beendet.</translation>
    </message>
    <message>
        <source>The mask doesn't match the image's size.</source>
        <translation>Die Maske passt nicht zur Größe des Bildes.</translation>
    </message>
    <message>
        <source>Unsupported model output.</source>
        <translation>Nicht unterstützte Modellausgabe.</translation>
    </message>
    <message>
        <source>The model returned no output.</source>
        <translation>Das Modell hat keine Ausgabe geliefert.</translation>
    </message>
    <message>
        <source>Unexpected model inputs (need an image and a mask).</source>
        <translation>Unerwartete Modelleingaben (benötigt werden ein Bild und eine Maske).</translation>
    </message>
    <message>
        <source>The model has no outputs.</source>
        <translation>Das Modell hat keine Ausgaben.</translation>
    </message>
    <message>
        <source>The model engine is missing (%1).</source>
        <translation>Die Modell-Engine fehlt (%1).</translation>
    </message>
    <message>
        <source>Couldn't start the model engine: %1</source>
        <translation>Die Modell-Engine konnte nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>The model engine stopped unexpectedly (%1).</source>
        <translation>Die Modell-Engine wurde unerwartet beendet (%1).</translation>
    </message>
    <message>
        <source>The model engine stopped unexpectedly (exit status %1).</source>
        <translation>Die Modell-Engine wurde unerwartet beendet (Exit-Status %1).</translation>
    </message>
    <message>
        <source>The model engine sent a malformed reply (%1).</source>
        <translation>Die Modell-Engine sandte eine fehlerhafte Antwort (%1).</translation>
    </message>
</context>
<context>
    <name>ImageCodec</name>
    <message>
        <source>There is no image to export.</source>
        <translation>Es gibt kein Bild zum Exportieren.</translation>
    </message>
    <message>
        <source>Exporting failed.</source>
        <translation>Exportieren fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Couldn't read the photo again.</source>
        <translation>Das Foto konnte nicht erneut gelesen werden.</translation>
    </message>
</context>
<context>
    <name>ImageFile</name>
    <message>
        <source>Couldn't decode that image.</source>
        <translation>Dieses Bild konnte nicht dekodiert werden.</translation>
    </message>
    <message>
        <source>Couldn't read that file as an image.</source>
        <translation>Diese Datei konnte nicht als Bild gelesen werden.</translation>
    </message>
    <message>
        <source>Couldn't read that image.</source>
        <translation>Dieses Bild konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Couldn't create the PNG file.</source>
        <translation>Die PNG-Datei konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Saving failed.</source>
        <translation>Speichern fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Export as .jpg, .webp, .png or .tif.</source>
        <translation>Als .jpg, .webp, .png oder .tif exportieren.</translation>
    </message>
    <message>
        <source>Couldn't create the file.</source>
        <translation>Die Datei konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Exporting failed.</source>
        <translation>Exportieren fehlgeschlagen.</translation>
    </message>
    <message>
        <source>%1 is a folder, not a regular file; it is left as it is.</source>
        <translation>%1 ist ein Ordner, keine gewöhnliche Datei; er bleibt, wie er ist.</translation>
    </message>
    <message>
        <source>%1 is a device, not a regular file; it is left as it is.</source>
        <translation>%1 ist ein Gerät, keine gewöhnliche Datei; es bleibt, wie es ist.</translation>
    </message>
    <message>
        <source>%1 is a named pipe, not a regular file; it is left as it is.</source>
        <translation>%1 ist eine benannte Pipe, keine gewöhnliche Datei; sie bleibt, wie sie ist.</translation>
    </message>
    <message>
        <source>%1 is a socket, not a regular file; it is left as it is.</source>
        <translation>%1 ist ein Socket, keine gewöhnliche Datei; er bleibt, wie er ist.</translation>
    </message>
    <message>
        <source>%1 is something else, not a regular file; it is left as it is.</source>
        <translation>%1 ist etwas anderes als eine gewöhnliche Datei; es bleibt, wie es ist.</translation>
    </message>
    <message>
        <source>This photo is too large to open (%1 megapixels; Quillo opens up to %2).</source>
        <translation>Dieses Foto ist zu groß zum Öffnen (%1 Megapixel; Quillo öffnet bis zu %2).</translation>
    </message>
</context>
<context>
    <name>ModelArchive</name>
    <message>
        <source>The archive doesn't contain a TorchScript model.</source>
        <translation>Das Archiv enthält kein TorchScript-Modell.</translation>
    </message>
    <message>
        <source>The archive is damaged or isn't a zip archive.</source>
        <translation>Das Archiv ist beschädigt oder kein ZIP-Archiv.</translation>
    </message>
    <message>
        <source>The archive was refused: its entry “%1” would be unpacked outside the folder it is unpacked into.</source>
        <translation>Das Archiv wurde abgelehnt: Sein Eintrag „%1“ würde außerhalb des Ordners entpackt, in den es entpackt wird.</translation>
    </message>
    <message>
        <source>The archive was refused: it holds a link (“%1”), which a model archive never needs.</source>
        <translation>Das Archiv wurde abgelehnt: Es enthält eine Verknüpfung („%1“), die ein Modellarchiv nie braucht.</translation>
    </message>
    <message>
        <source>The archive was refused: it holds a special file (“%1”).</source>
        <translation>Das Archiv wurde abgelehnt: Es enthält eine Spezialdatei („%1“).</translation>
    </message>
</context>
<context>
    <name>ModelChecksum</name>
    <message>
        <source>Couldn't read the model: %1</source>
        <translation>Das Modell konnte nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Couldn't compute the model's checksum.</source>
        <translation>Die Prüfsumme des Modells konnte nicht berechnet werden.</translation>
    </message>
    <message>
        <source>Couldn't write the model's checksum: %1</source>
        <translation>Die Prüfsumme des Modells konnte nicht geschrieben werden: %1</translation>
    </message>
</context>
<context>
    <name>ModelDownload</name>
    <message>
        <source> the server's compressed answer is damaged or too large.</source>
        <translation> Die komprimierte Antwort des Servers ist beschädigt oder zu groß.</translation>
    </message>
</context>
<context>
    <name>ModelInstaller</name>
    <message>
        <source>Unknown error.</source>
        <translation>Unbekannter Fehler.</translation>
    </message>
    <message>
        <source>The model is larger than %1.</source>
        <translation>Das Modell ist größer als %1.</translation>
    </message>
</context>
<context>
    <name>ModelText</name>
    <message>
        <source>Erasing needs the LaMa inpainting model (downloaded once, then works offline).</source>
        <translation>Zum Entfernen wird das LaMa-Inpainting-Modell benötigt (einmal heruntergeladen, danach funktioniert es offline).</translation>
    </message>
    <message>
        <source>Downloading model… %1%</source>
        <translation>Modell wird heruntergeladen … %1 %</translation>
    </message>
    <message>
        <source>Preparing model…</source>
        <translation>Modell wird vorbereitet …</translation>
    </message>
    <message>
        <source>Inpainting model ready (offline).</source>
        <translation>Inpainting-Modell bereit (offline).</translation>
    </message>
    <message>
        <source>The model couldn't be loaded: %1</source>
        <translation>Das Modell konnte nicht geladen werden: %1</translation>
    </message>
    <message>
        <source>The model couldn't be loaded: %1 You can delete it and download it again.</source>
        <translation>Das Modell konnte nicht geladen werden: %1 Sie können es löschen und erneut herunterladen.</translation>
    </message>
    <message>
        <source>the file is damaged or not a model.</source>
        <translation>Die Datei ist beschädigt oder kein Modell.</translation>
    </message>
    <message>
        <source>the file is damaged (it changed since it was installed).</source>
        <translation>Die Datei ist beschädigt (sie hat sich seit der Installation verändert).</translation>
    </message>
    <message>
        <source>Not enough disk space to install the model: it needs %1 MB free in %2, and %3 MB are free.</source>
        <translation>Nicht genug Speicherplatz, um das Modell zu installieren: Es werden %1 MB frei in %2 benötigt, und %3 MB sind frei.</translation>
    </message>
    <message>
        <source>The downloaded file isn't a valid TorchScript model: %1</source>
        <translation>Die heruntergeladene Datei ist kein gültiges TorchScript-Modell: %1</translation>
    </message>
    <message>
        <source>Download the inpainting model first (see the banner above the canvas).</source>
        <translation>Laden Sie zuerst das Inpainting-Modell herunter (siehe die Leiste über der Arbeitsfläche).</translation>
    </message>
    <message>
        <source>The model is still loading. Try again in a moment.</source>
        <translation>Das Modell wird noch geladen. Versuchen Sie es gleich noch einmal.</translation>
    </message>
    <message>
        <source>the installed file isn't a regular file.</source>
        <translation>Die installierte Datei ist keine reguläre Datei.</translation>
    </message>
    <message>
        <source>the installed file is larger than a model can be (%1).</source>
        <translation>Die installierte Datei ist größer, als ein Modell sein kann (%1).</translation>
    </message>
    <message>
        <source>%1 isn't a valid TorchScript model: %2</source>
        <translation>%1 ist kein gültiges TorchScript-Modell: %2</translation>
    </message>
    <message>
        <source>Couldn't install the model: %1</source>
        <translation>Das Modell konnte nicht installiert werden: %1</translation>
    </message>
    <message>
        <source>Couldn't unpack the model: %1</source>
        <translation>Das Modell konnte nicht entpackt werden: %1</translation>
    </message>
    <message>
        <source>Couldn't delete the model: %1</source>
        <translation>Das Modell konnte nicht gelöscht werden: %1</translation>
    </message>
    <message>
        <source>another installation of the model is under way. Try again when it has ended.</source>
        <translation>Eine andere Installation des Modells läuft gerade. Versuchen Sie es erneut, wenn sie beendet ist.</translation>
    </message>
    <message>
        <source>%1 isn't a model file (a folder, or a special file), so it was left as it is.</source>
        <translation>%1 ist keine Modelldatei (ein Ordner oder eine Spezialdatei) und wurde daher so gelassen, wie es ist.</translation>
    </message>
    <message>
        <source>No such file: %1</source>
        <translation>Diese Datei gibt es nicht: %1</translation>
    </message>
    <message>
        <source>Couldn't copy %1 to the temporary folder: %2</source>
        <translation>%1 konnte nicht in den temporären Ordner kopiert werden: %2</translation>
    </message>
    <message>
        <source>1 minute</source>
        <translation>1 Minute</translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation>%1 Minuten</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1 Sekunden</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>Der Download ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>The download failed (server answered HTTP %1).</source>
        <translation>Der Download ist fehlgeschlagen (der Server antwortete mit HTTP %1).</translation>
    </message>
    <message>
        <source>Couldn't store the downloaded model: %1</source>
        <translation>Das heruntergeladene Modell konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>The downloaded model is damaged (checksum mismatch). Try again.</source>
        <translation>Das heruntergeladene Modell ist beschädigt (die Prüfsumme stimmt nicht). Versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The download was stopped: the server announced %1, more than the model's size (%2).</source>
        <translation>Der Download wurde angehalten: Der Server kündigte %1 an, mehr als die Größe des Modells (%2).</translation>
    </message>
    <message>
        <source>The download was stopped: the server sent more than the model's size (%1).</source>
        <translation>Der Download wurde angehalten: Der Server sandte mehr als die Größe des Modells (%1).</translation>
    </message>
    <message>
        <source>The download was stopped: the server sent more than the %1 it announced.</source>
        <translation>Der Download wurde angehalten: Der Server sandte mehr als die angekündigten %1.</translation>
    </message>
    <message>
        <source>The download stalled: almost nothing arrived for %1.</source>
        <translation>Der Download stockt: %1 lang kam fast nichts an.</translation>
    </message>
    <message>
        <source>The download was stopped: it is too slow (less than %1 arrived in %2).</source>
        <translation>Der Download wurde angehalten: Er ist zu langsam (weniger als %1 kamen in %2 an).</translation>
    </message>
    <message>
        <source>%1 is an archive, not a model file: install it with "quillo-cli model install %1" and give --model the installed model, or give the model file it holds.</source>
        <translation>%1 ist ein Archiv, keine Modelldatei: Installieren Sie es mit „quillo-cli model install %1“ und geben Sie --model das installierte Modell, oder geben Sie die Modelldatei an, die es enthält.</translation>
    </message>
</context>
<context>
    <name>PhotoSource</name>
    <message>
        <source>The photo's file changed since it was opened, so it can't be exported at full size. Export at the editing size, or open the photo again.</source>
        <translation>Die Datei des Fotos hat sich seit dem Öffnen verändert, daher kann es nicht in voller Größe exportiert werden. Exportieren Sie in der Bearbeitungsgröße oder öffnen Sie das Foto erneut.</translation>
    </message>
    <message>
        <source>Couldn't read the photo again.</source>
        <translation>Das Foto konnte nicht erneut gelesen werden.</translation>
    </message>
</context>
<context>
    <name>QtFileDialogs</name>
    <message>
        <source>JPEG image (*.jpg *.jpeg)</source>
        <translation>JPEG-Bild (*.jpg *.jpeg)</translation>
    </message>
    <message>
        <source>WebP image (*.webp)</source>
        <translation>WebP-Bild (*.webp)</translation>
    </message>
    <message>
        <source>PNG image (*.png)</source>
        <translation>PNG-Bild (*.png)</translation>
    </message>
    <message>
        <source>TIFF image (*.tif *.tiff)</source>
        <translation>TIFF-Bild (*.tif *.tiff)</translation>
    </message>
    <message>
        <source>Images (%1)</source>
        <translation>Bilder (%1)</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Save as PNG</source>
        <translation>Als PNG speichern</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exportieren</translation>
    </message>
    <message>
        <source>Full size, %1</source>
        <translation>Volle Größe, %1</translation>
    </message>
    <message>
        <source>Editing size, %1</source>
        <translation>Bearbeitungsgröße, %1</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>Größe:</translation>
    </message>
</context>
<context>
    <name>ShellText</name>
    <message>
        <source>1 erase pass</source>
        <translation>1 Entfernen-Durchgang</translation>
    </message>
    <message>
        <source>%1 erase passes</source>
        <translation>%1 Entfernen-Durchgänge</translation>
    </message>
    <message>
        <source>Save the edited photo before closing?</source>
        <translation>Das bearbeitete Foto vor dem Schließen speichern?</translation>
    </message>
    <message>
        <source>Save the edited photo before opening another?</source>
        <translation>Das bearbeitete Foto speichern, bevor ein anderes geöffnet wird?</translation>
    </message>
    <message>
        <source>An erase is still running; closing ends it.</source>
        <translation>Es wird noch entfernt; Schließen bricht das ab.</translation>
    </message>
    <message>
        <source>Export…</source>
        <translation>Exportieren …</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>Verwerfen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 gespeichert</translation>
    </message>
    <message>
        <source>Copied to the clipboard</source>
        <translation>In die Zwischenablage kopiert</translation>
    </message>
    <message>
        <source>The last erase took %1 s</source>
        <translation>Das letzte Entfernen dauerte %1 s</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Öffnen …</translation>
    </message>
    <message>
        <source>Save as PNG…</source>
        <translation>Als PNG speichern …</translation>
    </message>
    <message>
        <source>Copy the result to the clipboard</source>
        <translation>Das Ergebnis in die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Ctrl+Shift+Z or Ctrl+Y</source>
        <translation>Strg+Umschalt+Z oder Strg+Y</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Erase Masked Area</source>
        <translation>Maskierten Bereich entfernen</translation>
    </message>
    <message>
        <source>Escape</source>
        <translation>Esc</translation>
    </message>
    <message>
        <source>Cancel a running erase</source>
        <translation>Ein laufendes Entfernen abbrechen</translation>
    </message>
    <message>
        <source>Clear Mask</source>
        <translation>Maske leeren</translation>
    </message>
    <message>
        <source>Drag</source>
        <translation>Ziehen</translation>
    </message>
    <message>
        <source>Paint the mask (in Compare: move the divider)</source>
        <translation>Die Maske malen (beim Vergleichen: die Trennlinie verschieben)</translation>
    </message>
    <message>
        <source>Remove Paint (toggle)</source>
        <translation>Radieren (umschalten)</translation>
    </message>
    <message>
        <source>Right-button drag</source>
        <translation>Ziehen mit der rechten Maustaste</translation>
    </message>
    <message>
        <source>Remove paint</source>
        <translation>Farbe radieren</translation>
    </message>
    <message>
        <source>Smaller / larger brush</source>
        <translation>Kleinerer / größerer Pinsel</translation>
    </message>
    <message>
        <source>\ (hold)</source>
        <translation>\ (halten)</translation>
    </message>
    <message>
        <source>Show the photo as opened</source>
        <translation>Das Foto zeigen, wie es geöffnet wurde</translation>
    </message>
    <message>
        <source>Ctrl++ (or Ctrl+=), Ctrl+-, Ctrl+0</source>
        <translation>Strg++ (oder Strg+=), Strg+-, Strg+0</translation>
    </message>
    <message>
        <source>Zoom In, Zoom Out, Fit to Window</source>
        <translation>Vergrößern, Verkleinern, In das Fenster einpassen</translation>
    </message>
    <message>
        <source>Ctrl+wheel, touchpad pinch</source>
        <translation>Strg+Mausrad, Zwei-Finger-Zoom auf dem Touchpad</translation>
    </message>
    <message>
        <source>Zoom at the pointer</source>
        <translation>Am Mauszeiger zoomen</translation>
    </message>
    <message>
        <source>Two-finger double tap</source>
        <translation>Doppeltippen mit zwei Fingern</translation>
    </message>
    <message>
        <source>Zoom in, or back to fit</source>
        <translation>Vergrößern oder zurück zur eingepassten Ansicht</translation>
    </message>
    <message>
        <source>Wheel, two-finger scroll</source>
        <translation>Mausrad, Scrollen mit zwei Fingern</translation>
    </message>
    <message>
        <source>Scroll the photo</source>
        <translation>Das Foto verschieben</translation>
    </message>
    <message>
        <source>Space-drag, Alt-drag, middle drag</source>
        <translation>Leertaste-Ziehen, Alt-Ziehen, Ziehen mit der mittleren Maustaste</translation>
    </message>
    <message>
        <source>Pan</source>
        <translation>Verschieben</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Quillo %1&lt;/h3&gt;&lt;p&gt;Removes unwanted objects from photos: paint over an object and the LaMa inpainting model fills the area, on this computer.&lt;/p&gt;&lt;p&gt;Licence: GPL-3.0-or-later.&lt;/p&gt;&lt;p&gt;The LaMa model is not part of Quillo: you download it yourself, from the banner or with &lt;tt&gt;quillo-cli model download&lt;/tt&gt;. It has its own licence, Apache-2.0.&lt;/p&gt;&lt;p&gt;Libraries: Qt %2 (LGPL-3.0), libvips (LGPL-2.1-or-later), libtorch (BSD-3-Clause), oneDNN (Apache-2.0), FFTW (GPL-2.0-or-later), OpenBLAS (BSD-3-Clause), libarchive (BSD-2-Clause), OpenSSL (Apache-2.0).&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Quillo %1&lt;/h3&gt;&lt;p&gt;Entfernt unerwünschte Objekte aus Fotos: Übermalen Sie ein Objekt, und das Inpainting-Modell LaMa füllt die Fläche, auf diesem Computer.&lt;/p&gt;&lt;p&gt;Lizenz: GPL-3.0-or-later.&lt;/p&gt;&lt;p&gt;Das LaMa-Modell ist nicht Teil von Quillo: Sie laden es selbst herunter, über das Banner oder mit &lt;tt&gt;quillo-cli model download&lt;/tt&gt;. Es steht unter seiner eigenen Lizenz, Apache-2.0.&lt;/p&gt;&lt;p&gt;Bibliotheken: Qt %2 (LGPL-3.0), libvips (LGPL-2.1-or-later), libtorch (BSD-3-Clause), oneDNN (Apache-2.0), FFTW (GPL-2.0-or-later), OpenBLAS (BSD-3-Clause), libarchive (BSD-2-Clause), OpenSSL (Apache-2.0).&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>StorageFile</name>
    <message>
        <source>Not enough disk space in %1: %2%3 are needed, %4 can be used (%5 are kept free).</source>
        <translation>Nicht genug Speicherplatz in %1: %2%3 werden benötigt, %4 können genutzt werden (%5 bleiben frei).</translation>
    </message>
    <message>
        <source>at least </source>
        <translation>mindestens </translation>
    </message>
    <message>
        <source>No space left on the disk that holds %1.</source>
        <translation>Kein Platz mehr auf dem Datenträger, der %1 enthält.</translation>
    </message>
    <message>
        <source>No permission to write in %1.</source>
        <translation>Keine Berechtigung, in %1 zu schreiben.</translation>
    </message>
    <message>
        <source>%1 is on a read-only disk.</source>
        <translation>%1 liegt auf einem schreibgeschützten Datenträger.</translation>
    </message>
    <message>
        <source>%1 is a file, not a folder.</source>
        <translation>%1 ist eine Datei, kein Ordner.</translation>
    </message>
    <message>
        <source>%1 already exists.</source>
        <translation>%1 gibt es bereits.</translation>
    </message>
    <message>
        <source>The folder %1 doesn't exist.</source>
        <translation>Den Ordner %1 gibt es nicht.</translation>
    </message>
</context>
<context>
    <name>quillo</name>
    <message>
        <source>Usage: quillo [PHOTO]

Removes unwanted objects from photos: paint over an object and erase it with the LaMa
inpainting model, which runs on this computer. PHOTO is opened at start.

  --help       Show this help.
  --version    Show the version.

quillo-cli does the same from the command line, for scripts and folders of photos.
</source>
        <translation>Aufruf: quillo [FOTO]

Entfernt unerwünschte Objekte aus Fotos: ein Objekt übermalen und es mit dem
LaMa-Inpainting-Modell entfernen, das auf diesem Computer läuft. FOTO wird beim Start
geöffnet.

  --help       Diese Hilfe zeigen.
  --version    Die Version zeigen.

quillo-cli tut dasselbe auf der Kommandozeile, für Skripte und Ordner voller Fotos.
</translation>
    </message>
</context>
<context>
    <name>quillo::Actions</name>
    <message>
        <source>Open…</source>
        <translation>Öffnen …</translation>
    </message>
    <message>
        <source>Open an image (Ctrl+O)</source>
        <translation>Ein Bild öffnen (Strg+O)</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Undo (Ctrl+Z)</source>
        <translation>Rückgängig (Strg+Z)</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Redo (Shift+Ctrl+Z)</source>
        <translation>Wiederholen (Umschalt+Strg+Z)</translation>
    </message>
    <message>
        <source>Compare</source>
        <translation>Vergleichen</translation>
    </message>
    <message>
        <source>Before / after comparison</source>
        <translation>Vorher-nachher-Vergleich</translation>
    </message>
    <message>
        <source>Zoom Out</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <source>Zoom out (Ctrl+-)</source>
        <translation>Verkleinern (Strg+-)</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>Einpassen</translation>
    </message>
    <message>
        <source>Fit to window (Ctrl+0)</source>
        <translation>In das Fenster einpassen (Strg+0)</translation>
    </message>
    <message>
        <source>Zoom In</source>
        <translation>Vergrößern</translation>
    </message>
    <message>
        <source>Zoom in (Ctrl++)</source>
        <translation>Vergrößern (Strg++)</translation>
    </message>
    <message>
        <source>Save as PNG…</source>
        <translation>Als PNG speichern …</translation>
    </message>
    <message>
        <source>Save as PNG (Ctrl+S)</source>
        <translation>Als PNG speichern (Strg+S)</translation>
    </message>
    <message>
        <source>Save PNG</source>
        <translation>PNG speichern</translation>
    </message>
    <message>
        <source>Export…</source>
        <translation>Exportieren …</translation>
    </message>
    <message>
        <source>Export as JPEG, WebP, PNG or TIFF (Shift+Ctrl+E)</source>
        <translation>Als JPEG, WebP, PNG oder TIFF exportieren (Umschalt+Strg+E)</translation>
    </message>
    <message>
        <source>Remove Paint</source>
        <translation>Radieren</translation>
    </message>
    <message>
        <source>Remove paint from the mask (E); a right-button drag always removes</source>
        <translation>Farbe von der Maske radieren (E); Ziehen mit der rechten Maustaste radiert immer</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Copy the result to the clipboard</source>
        <translation>Das Ergebnis in die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Erase Masked Area</source>
        <translation>Maskierten Bereich entfernen</translation>
    </message>
    <message>
        <source>Erase the masked area (Ctrl+Return)</source>
        <translation>Den maskierten Bereich entfernen (Strg+Eingabe)</translation>
    </message>
    <message>
        <source>Erase</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Clear Mask</source>
        <translation>Maske leeren</translation>
    </message>
    <message>
        <source>Revert to Original</source>
        <translation>Zum Original zurückkehren</translation>
    </message>
    <message>
        <source>Fit to Window</source>
        <translation>In das Fenster einpassen</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Image</source>
        <translation>B&amp;ild</translation>
    </message>
    <message>
        <source>More</source>
        <translation>Mehr</translation>
    </message>
    <message>
        <source>More commands</source>
        <translation>Weitere Befehle</translation>
    </message>
    <message>
        <source>Keyboard Shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>About Quillo</source>
        <translation>Über Quillo</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
</context>
<context>
    <name>quillo::BottomBar</name>
    <message>
        <source>Brush</source>
        <translation>Pinsel</translation>
    </message>
    <message>
        <source>Feather</source>
        <translation>Weiche Kante</translation>
    </message>
    <message>
        <source>Clear mask</source>
        <translation>Maske leeren</translation>
    </message>
</context>
<context>
    <name>quillo::BusyPanel</name>
    <message>
        <source>Erasing…</source>
        <translation>Wird entfernt …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>quillo::MainWindow</name>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Unbenannt</translation>
    </message>
    <message>
        <source>About Quillo</source>
        <translation>Über Quillo</translation>
    </message>
</context>
<context>
    <name>quillo::ModelBanner</name>
    <message>
        <source>Set URL…</source>
        <translation>URL festlegen …</translation>
    </message>
    <message>
        <source>Download model</source>
        <translation>Modell herunterladen</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Delete model</source>
        <translation>Modell löschen</translation>
    </message>
    <message>
        <source>Delete the inpainting model?</source>
        <translation>Das Inpainting-Modell löschen?</translation>
    </message>
    <message>
        <source>Erasing needs the model, so it will have to be downloaded again.</source>
        <translation>Zum Entfernen wird das Modell benötigt; es muss dann erneut heruntergeladen werden.</translation>
    </message>
</context>
<context>
    <name>quillo::OpeningPanel</name>
    <message>
        <source>Opening…</source>
        <translation>Wird geöffnet …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>quillo::Placeholder</name>
    <message>
        <source>Drop a photo here</source>
        <translation>Foto hier ablegen</translation>
    </message>
    <message>
        <source>or click Open to choose one</source>
        <translation>oder auf „Öffnen“ klicken, um eines auszuwählen</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Öffnen …</translation>
    </message>
</context>
<context>
    <name>quillo::QuilloModel</name>
    <message>
        <source>Erasing failed: %1</source>
        <translation>Entfernen fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Quillo (edited).png</source>
        <translation>Quillo (bearbeitet).png</translation>
    </message>
    <message>
        <source>%1 (edited).%2</source>
        <translation>%1 (bearbeitet).%2</translation>
    </message>
    <message>
        <source>Editing at %1; Export keeps %2</source>
        <translation>Bearbeitet in %1; der Export behält %2</translation>
    </message>
</context>
<context>
    <name>quillo::ShortcutsWindow</name>
    <message>
        <source>Keyboard Shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Keys</source>
        <translation>Tasten</translation>
    </message>
    <message>
        <source>Command</source>
        <translation>Befehl</translation>
    </message>
</context>
<context>
    <name>quillo::UrlPrompt</name>
    <message>
        <source>Model download URL</source>
        <translation>Download-Adresse des Modells</translation>
    </message>
    <message>
        <source>Direct https link to the LaMa TorchScript model: a .pt file, or a .zip containing a .pt or .ptc. Leave empty for the default.</source>
        <translation>Direkter https-Link zum LaMa-TorchScript-Modell: eine .pt-Datei oder ein .zip mit einer .pt- oder .ptc-Datei. Leer lassen für die Standardadresse.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>This location can't be used: it must be a full https:// link with a host name. Leave the field empty for the default.</source>
        <translation>Diese Adresse kann nicht verwendet werden: Sie muss ein vollständiger https://-Link mit einem Hostnamen sein. Lassen Sie das Feld leer für die Standardadresse.</translation>
    </message>
</context>
</TS>

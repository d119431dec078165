<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>You do not have permission to access the Kalvix drive.</source>
        <translation>Sie haben keine Berechtigung, auf das Kalvix-Laufwerk zuzugreifen.</translation>
    </message>
    <message>
        <source>Please contact your network administrator to modify your permissions settings.</source>
        <translation>Bitte wenden Sie sich an Ihren Netzwerkadministrator, um Ihre Berechtigungen ändern zu lassen.</translation>
    </message>
</context>
<context>
    <name>cFailureCause</name>
    <message>
        <source>There is no package file %1. Ask Dravo for the firmware package of the Kalvix and copy it there.</source>
        <translation>Es gibt keine Paketdatei %1. Fragen Sie Dravo nach dem Firmware-Paket des Kalvix und kopieren Sie es dorthin.</translation>
    </message>
    <message>
        <source>The package file %1 cannot be read. Check that it is a file that this user may read.</source>
        <translation>Die Paketdatei %1 kann nicht gelesen werden. Prüfen Sie, ob es eine Datei ist, die dieser Benutzer lesen darf.</translation>
    </message>
    <message>
        <source>The package file %1 is damaged: its header or its list of components cannot be read. Ask Dravo for the firmware package again.</source>
        <translation>Die Paketdatei %1 ist beschädigt: Ihr Kopf oder ihre Liste der Komponenten kann nicht gelesen werden. Fragen Sie Dravo erneut nach dem Firmware-Paket.</translation>
    </message>
    <message>
        <source>The package file %1 has no package version. Ask Dravo for the firmware package again.</source>
        <translation>Die Paketdatei %1 hat keine Paketversion. Fragen Sie Dravo erneut nach dem Firmware-Paket.</translation>
    </message>
    <message>
        <source>The package file %1 is damaged: %2. Ask Dravo for the firmware package again.</source>
        <translation>Die Paketdatei %1 ist beschädigt: %2. Fragen Sie Dravo erneut nach dem Firmware-Paket.</translation>
    </message>
    <message>
        <source>component &apos;%1&apos; has no readable stream</source>
        <translation>Komponente „%1“ hat keinen lesbaren Datenstrom</translation>
    </message>
    <message>
        <source>component &apos;%1&apos;: chunk %2 does not decode</source>
        <translation>Komponente „%1“: Block %2 lässt sich nicht dekodieren</translation>
    </message>
    <message>
        <source>component &apos;%1&apos;: chunk %2 declares %3 bytes, more than the %4 bytes a chunk may hold</source>
        <translation>Komponente „%1“: Block %2 gibt %3 Bytes an, mehr als die %4 Bytes, die ein Block enthalten darf</translation>
    </message>
    <message>
        <source>component &apos;%1&apos; decodes to %2 bytes, its header announces %3</source>
        <translation>Komponente „%1“ ergibt %2 Bytes, ihr Kopf kündigt %3 an</translation>
    </message>
    <message>
        <source>opening the device</source>
        <translation>Öffnen des Geräts</translation>
    </message>
    <message>
        <source>clearing the users list</source>
        <translation>Leeren der Benutzerliste</translation>
    </message>
    <message>
        <source>writing the network settings</source>
        <translation>Schreiben der Netzwerkeinstellungen</translation>
    </message>
    <message>
        <source>writing the device name</source>
        <translation>Schreiben des Gerätenamens</translation>
    </message>
    <message>
        <source>writing %1</source>
        <translation>Schreiben von %1</translation>
    </message>
    <message>
        <source>recording the new version on the device</source>
        <translation>Speichern der neuen Version auf dem Gerät</translation>
    </message>
    <message>
        <source>reading %1 back</source>
        <translation>Zurücklesen von %1</translation>
    </message>
    <message>
        <source>the device does not open as a Kalvix disk</source>
        <translation>das Gerät lässt sich nicht als Kalvix-Datenträger öffnen</translation>
    </message>
    <message>
        <source>the device is no longer connected</source>
        <translation>das Gerät ist nicht mehr angeschlossen</translation>
    </message>
    <message>
        <source>disconnected while %1</source>
        <translation>Verbindung getrennt beim %1</translation>
    </message>
    <message>
        <source>medium error at block %1 while %2</source>
        <translation>Medienfehler in Block %1 beim %2</translation>
    </message>
    <message>
        <source>medium error while %1</source>
        <translation>Medienfehler beim %1</translation>
    </message>
    <message>
        <source>the device refused a command while %1 (%2, additional sense %3/%4)</source>
        <translation>das Gerät hat beim %1 einen Befehl abgelehnt (%2, zusätzlicher Sense-Code %3/%4)</translation>
    </message>
    <message>
        <source>the system refused or could not complete a command to the device while %1</source>
        <translation>das System hat beim %1 einen Befehl an das Gerät abgelehnt oder nicht abschließen können</translation>
    </message>
    <message>
        <source>the system refused this program a command to the device while %1 (no right to send raw SCSI commands)</source>
        <translation>das System hat diesem Programm beim %1 einen Befehl an das Gerät verweigert (kein Recht, rohe SCSI-Befehle zu senden)</translation>
    </message>
    <message>
        <source>the device did not answer in time while %1</source>
        <translation>das Gerät hat beim %1 nicht rechtzeitig geantwortet</translation>
    </message>
    <message>
        <source>the device moved fewer bytes than asked while %1</source>
        <translation>das Gerät hat beim %1 weniger Bytes übertragen als verlangt</translation>
    </message>
    <message>
        <source>the device reported an error without saying which while %1</source>
        <translation>das Gerät hat beim %1 einen Fehler gemeldet, ohne ihn zu nennen</translation>
    </message>
    <message>
        <source>%1 does not fit its partition on this device</source>
        <translation>%1 passt nicht in seine Partition auf diesem Gerät</translation>
    </message>
    <message>
        <source>the package&apos;s %1 does not decode</source>
        <translation>%1 aus dem Paket lässt sich nicht dekodieren</translation>
    </message>
    <message>
        <source>what was read back of %1 differs from the package</source>
        <translation>was von %1 zurückgelesen wurde, weicht vom Paket ab</translation>
    </message>
    <message>
        <source>failed while %1</source>
        <translation>fehlgeschlagen beim %1</translation>
    </message>
    <message>
        <source>nothing was changed</source>
        <translation>es wurde nichts geändert</translation>
    </message>
    <message>
        <source>the users list may be erased in part; nothing else was changed</source>
        <translation>die Benutzerliste ist möglicherweise teilweise gelöscht; sonst wurde nichts geändert</translation>
    </message>
    <message>
        <source>the users list was erased; the network settings, the name and ConfLog were not reset</source>
        <translation>die Benutzerliste wurde gelöscht; die Netzwerkeinstellungen, der Name und ConfLog wurden nicht zurückgesetzt</translation>
    </message>
    <message>
        <source>the users list was erased and the network settings were reset; the name and ConfLog were not</source>
        <translation>die Benutzerliste wurde gelöscht und die Netzwerkeinstellungen zurückgesetzt; der Name und ConfLog nicht</translation>
    </message>
    <message>
        <source>the users list, the network settings and the name were reset; ConfLog was written in part and is now incomplete</source>
        <translation>die Benutzerliste, die Netzwerkeinstellungen und der Name wurden zurückgesetzt; ConfLog wurde teilweise geschrieben und ist jetzt unvollständig</translation>
    </message>
    <message>
        <source>the users list, the network settings and the name were reset; ConfLog was not written</source>
        <translation>die Benutzerliste, die Netzwerkeinstellungen und der Name wurden zurückgesetzt; ConfLog wurde nicht geschrieben</translation>
    </message>
    <message>
        <source>nothing was written</source>
        <translation>es wurde nichts geschrieben</translation>
    </message>
    <message>
        <source>every component was written, but the new version may not be recorded; the device reports version %1</source>
        <translation>jede Komponente wurde geschrieben, aber die neue Version ist möglicherweise nicht gespeichert; das Gerät meldet Version %1</translation>
    </message>
    <message>
        <source>the new version was not recorded: the device still reports version %1 and its firmware is incomplete</source>
        <translation>die neue Version wurde nicht gespeichert: das Gerät meldet noch Version %1 und seine Firmware ist unvollständig</translation>
    </message>
    <message>
        <source>the device still reports version %1; nothing was written</source>
        <translation>das Gerät meldet noch Version %1; es wurde nichts geschrieben</translation>
    </message>
    <message>
        <source>%1 written</source>
        <translation>%1 geschrieben</translation>
    </message>
    <message>
        <source>%1 in part</source>
        <translation>%1 teilweise</translation>
    </message>
    <message>
        <source>%1 not written</source>
        <translation>%1 nicht geschrieben</translation>
    </message>
    <message>
        <source>the device still reports version %1 and its firmware is now incomplete (%2)</source>
        <translation>das Gerät meldet noch Version %1 und seine Firmware ist jetzt unvollständig (%2)</translation>
    </message>
    <message>
        <source>run the reset again</source>
        <translation>führen Sie das Zurücksetzen erneut aus</translation>
    </message>
    <message>
        <source>run the update again</source>
        <translation>führen Sie die Aktualisierung erneut aus</translation>
    </message>
    <message>
        <source>reconnect it and %1</source>
        <translation>schließen Sie es wieder an und %1</translation>
    </message>
    <message>
        <source>%1; if the same error comes back, the device&apos;s disk is failing and the device needs service</source>
        <translation>%1; tritt derselbe Fehler wieder auf, versagt der Datenträger des Geräts und das Gerät muss gewartet werden</translation>
    </message>
    <message>
        <source>check the cable and the connection, then %1</source>
        <translation>prüfen Sie Kabel und Verbindung, dann %1</translation>
    </message>
    <message>
        <source>start it as an administrator (root) and %1</source>
        <translation>starten Sie es als Administrator (root) und %1</translation>
    </message>
    <message>
        <source>this package does not suit the device; ask Dravo for the firmware package of this device</source>
        <translation>dieses Paket passt nicht zum Gerät; fragen Sie Dravo nach dem Firmware-Paket dieses Geräts</translation>
    </message>
    <message>
        <source>ask Dravo for the firmware package again, then %1</source>
        <translation>fragen Sie Dravo erneut nach dem Firmware-Paket, dann %1</translation>
    </message>
    <message>
        <source>unplug the device, reconnect it and %1</source>
        <translation>trennen Sie das Gerät, schließen Sie es wieder an und %1</translation>
    </message>
</context>
<context>
    <name>cKalvixThread</name>
    <message>
        <source>Clearing users list</source>
        <translation>Benutzerliste wird gelöscht</translation>
    </message>
    <message>
        <source>Reset network settings</source>
        <translation>Netzwerkeinstellungen werden zurückgesetzt</translation>
    </message>
    <message>
        <source>Reset device name</source>
        <translation>Gerätename wird zurückgesetzt</translation>
    </message>
    <message>
        <source>Updating %1 (%2%)</source>
        <translation>%1 wird aktualisiert (%2%)</translation>
    </message>
</context>
<context>
    <name>cKalvixUpdateThread</name>
    <message>
        <source>Verifying %1 (%2%)</source>
        <translation>Prüfe %1 (%2%)</translation>
    </message>
</context>
<context>
    <name>cKalvixUpdater</name>
    <message>
        <source>Kalvix updater error...</source>
        <translation>Fehler der Kalvix-Aktualisierung...</translation>
    </message>
    <message>
        <source>The package cannot be loaded.</source>
        <translation>Das Paket kann nicht geladen werden.</translation>
    </message>
    <message>
        <source>The package seems to be corrupted. Please reinstall the updater.</source>
        <translation>Das Paket scheint beschädigt zu sein. Bitte installieren Sie die Kalvix-Aktualisierung neu.</translation>
    </message>
    <message>
        <source>Kalvix updater - package %1.%2</source>
        <translation>Kalvix-Aktualisierung - Paket %1.%2</translation>
    </message>
    <message>
        <source>&lt;No Kalvix detected&gt;</source>
        <translation>&lt;Kein Kalvix gefunden&gt;</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>should be updated</source>
        <translation>sollte aktualisiert werden</translation>
    </message>
    <message>
        <source>Res&amp;tore</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>&amp;Update</source>
        <translation>&amp;Aktualisieren</translation>
    </message>
    <message>
        <source>Press OK if you are sure you want to proceed.</source>
        <translation>Klicken Sie auf OK, wenn Sie sicher sind, dass Sie fortfahren möchten.</translation>
    </message>
    <message>
        <source>%1 Kalvix ...</source>
        <translation>Kalvix: %1 ...</translation>
    </message>
    <message>
        <source>Do you really want to %1 the selected Kalvix?</source>
        <translation>Möchten Sie für das ausgewählte Kalvix wirklich „%1“ ausführen?</translation>
    </message>
    <message>
        <source>%1 Kalvix...</source>
        <translation>Kalvix: %1...</translation>
    </message>
    <message>
        <source>You are about to %1 device &apos;%2&apos;</source>
        <translation>Sie sind dabei, für das Gerät „%2“ „%1“ auszuführen</translation>
    </message>
    <message>
        <source>Reset settings...</source>
        <translation>Einstellungen zurücksetzen...</translation>
    </message>
    <message>
        <source>Do you really want to reset settings to factory default?</source>
        <translation>Möchten Sie die Einstellungen wirklich auf die Werkseinstellungen zurücksetzen?</translation>
    </message>
    <message>
        <source>You are about to reset settings of &apos;%1&apos;.</source>
        <translation>Sie sind dabei, die Einstellungen von „%1“ zurückzusetzen.</translation>
    </message>
    <message>
        <source>Kalvix updater</source>
        <translation>Kalvix-Aktualisierung</translation>
    </message>
    <message>
        <source>An operation is in progress.</source>
        <translation>Ein Vorgang läuft.</translation>
    </message>
    <message>
        <source>Please wait until it has finished before you quit.</source>
        <translation>Bitte warten Sie, bis er beendet ist, bevor Sie das Programm verlassen.</translation>
    </message>
    <message>
        <source>Kalvix&apos;s version is now %1.%2.</source>
        <translation>Die Version des Kalvix ist jetzt %1.%2.</translation>
    </message>
    <message>
        <source>The error %1 occured during the %2 operation</source>
        <translation>Beim Vorgang „%2“ ist der Fehler %1 aufgetreten</translation>
    </message>
    <message>
        <source>Settings have been restored to factory default.</source>
        <translation>Die Werkseinstellungen wurden wiederhergestellt.</translation>
    </message>
    <message>
        <source>An error %1 occured during the reset operation</source>
        <translation>Beim Zurücksetzen ist der Fehler %1 aufgetreten</translation>
    </message>
    <message>
        <source>Operation complete</source>
        <translation>Vorgang abgeschlossen</translation>
    </message>
    <message>
        <source>Operation failed</source>
        <translation>Vorgang fehlgeschlagen</translation>
    </message>
    <message>
        <source>Its signature was refused: %1.</source>
        <translation>Seine Signatur wurde abgelehnt: %1.</translation>
    </message>
    <message>
        <source>The Kalvix cannot be reserved for writing (%1). Nothing was written.</source>
        <translation>Der Kalvix kann nicht zum Schreiben reserviert werden (%1). Es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>Another program (process %1) is writing to this Kalvix. Nothing was written; please try again when it has finished.</source>
        <translation>Ein anderes Programm (Prozess %1) schreibt gerade auf diesen Kalvix. Es wurde nichts geschrieben; bitte versuchen Sie es erneut, wenn es fertig ist.</translation>
    </message>
    <message>
        <source>Another program is writing to this Kalvix. Nothing was written; please try again when it has finished.</source>
        <translation>Ein anderes Programm schreibt gerade auf diesen Kalvix. Es wurde nichts geschrieben; bitte versuchen Sie es erneut, wenn es fertig ist.</translation>
    </message>
    <message>
        <source>The Kalvix is busy.</source>
        <translation>Der Kalvix ist belegt.</translation>
    </message>
    <message>
        <source>firmware incomplete</source>
        <translation>Firmware unvollständig</translation>
    </message>
    <message>
        <source>settings incomplete</source>
        <translation>Einstellungen unvollständig</translation>
    </message>
    <message>
        <source>The selected Kalvix is no longer connected. Choose a Kalvix in the list.</source>
        <translation>Der gewählte Kalvix ist nicht mehr angeschlossen. Wählen Sie einen Kalvix in der Liste.</translation>
    </message>
    <message>
        <source>Connect a Kalvix with its USB cable; it is listed here as soon as it is detected.</source>
        <translation>Schließen Sie einen Kalvix mit seinem USB-Kabel an; er erscheint hier, sobald er erkannt ist.</translation>
    </message>
    <message>
        <source>Writing firmware to Kalvix %1</source>
        <translation>Firmware wird auf Kalvix %1 geschrieben</translation>
    </message>
    <message>
        <source>Resetting the settings of Kalvix %1</source>
        <translation>Einstellungen von Kalvix %1 werden zurückgesetzt</translation>
    </message>
    <message>
        <source>The operation is recorded in the journal %1.</source>
        <translation>Der Vorgang ist im Protokoll %1 verzeichnet.</translation>
    </message>
</context>
<context>
    <name>cKalvixUpdaterClass</name>
    <message>
        <source>Kalvix updater</source>
        <translation>Kalvix-Aktualisierung</translation>
    </message>
    <message>
        <source>Kalvix device list</source>
        <translation>Kalvix-Geräteliste</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;Version:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;Version:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; color:#000000;&quot;&gt;Update the Kalvix firmware&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; color:#000000;&quot;&gt;Die Kalvix-Firmware aktualisieren&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&amp;Update now</source>
        <translation>&amp;Aktualisieren</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; color:#000000;&quot;&gt;Reset Kalvix&apos;s settings to factory default&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; color:#000000;&quot;&gt;Die Kalvix-Einstellungen auf die Werkseinstellungen zurücksetzen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&amp;Reset settings</source>
        <translation>&amp;Zurücksetzen</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Close the Kalvix updater</source>
        <translation>Die Kalvix-Aktualisierung schließen</translation>
    </message>
    <message>
        <source>Choose the Kalvix that the commands work on</source>
        <translation>Wählen Sie den Kalvix, mit dem die Befehle arbeiten</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;Copyright &amp;copy; Dravo. All rights reserved.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;Copyright &amp;copy; Dravo. Alle Rechte vorbehalten.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
</TS>

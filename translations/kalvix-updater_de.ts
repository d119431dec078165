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
        <source>Restore</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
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
        <source>Update now</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; color:#000000;&quot;&gt;Reset Kalvix&apos;s settings to factory default&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;&lt;span style=&quot; color:#000000;&quot;&gt;Die Kalvix-Einstellungen auf die Werkseinstellungen zurücksetzen&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Reset settings</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;Copyright &amp;copy; Dravo. All rights reserved.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body style=&quot; white-space: pre-wrap; font-family:MS Shell Dlg; font-weight:400; font-style:normal; text-decoration:none;&quot;&gt;&lt;p style=&quot; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;&quot;&gt;Copyright &amp;copy; Dravo. Alle Rechte vorbehalten.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
</TS>

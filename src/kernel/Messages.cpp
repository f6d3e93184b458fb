/*
 * Holds the built-in message table: one entry per id with English, German, French and Russian
 * text, ordered by id, with that order checked at compile time. LoadMessage picks the language
 * from g_messageLanguage, resolving LANGUAGE_USER from the locale environment variables on every
 * call, then binary-searches the table by id. An unknown id or an unsupported language yields an
 * empty string, never an English fallback. LoadMessageInto copies that result into a caller's
 * fixed buffer, truncating it, and MessageTable exposes the whole table. Some English texts come
 * from the MSG_ constants of BuiltinMessages.h, which keeps those texts and their ids in one place
 * with the other entries.
 */
#include "kernel/Messages.h"

#include "kernel/BuiltinMessages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace VexaPatch {

// Starts at LANGUAGE_USER, so until another language is stored, every lookup follows the locale
// environment at the time of the call.
std::atomic<int32_t> g_messageLanguage{LANGUAGE_USER};

namespace {

// Ordered by id. Every translation keeps the English text's printf placeholders in the same order,
// and its leading and trailing blanks and line breaks, because callers format and concatenate them.
constexpr MessageEntry MESSAGES[] = {
    {121, L"print usage", L"Hilfe anzeigen", L"afficher l'aide", L"показать справку"},
    {122, L"suppress admin privilege escalation", L"keine Anhebung auf Administratorrechte",
     L"ne pas demander les droits d'administrateur", L"не запрашивать права администратора"},
    {123, L"current_install_version", L"aktuelle_Installationsversion", L"version_installée_actuelle",
     L"текущая_версия_установки"},
    {124, L"text file of FTP patch servers", L"Textdatei mit FTP-Patchservern",
     L"fichier texte des serveurs de correctifs FTP", L"текстовый файл со списком FTP-серверов обновлений"},
    {125, L"FTP patch server address", L"Adresse des FTP-Patchservers",
     L"adresse du serveur de correctifs FTP", L"адрес FTP-сервера обновлений"},
    {126, L"final version", L"Endversion", L"version finale", L"конечная версия"},
    {127, L"target_directory", L"Zielverzeichnis", L"répertoire_cible", L"целевой_каталог"},
    {128, L"patch details directory", L"Verzeichnis mit Patchdetails", L"répertoire des détails du correctif",
     L"каталог со сведениями об обновлении"},
    {129, L"repair client instead of patch", L"Reparatur statt Patch", L"réparer au lieu de mettre à jour",
     L"восстановление вместо обновления"},
    {130, L"launch program onexit", L"Programm beim Beenden starten", L"lancer un programme à la sortie",
     L"запустить программу при выходе"},
    {131, L" to ", L" auf ", L" vers ", L" до "},
    {132,
     L"Either the current Windows user account does not have sufficient privileges to install the patch or "
     L"the Zenthra files are in use.\nPlease login with Administrative access, ensure that all instances of "
     L"Zenthra are closed, and try again.",
     L"Entweder hat das aktuelle Windows-Benutzerkonto nicht die nötigen Rechte, um den Patch zu "
     L"installieren, oder die Zenthra-Dateien werden gerade verwendet.\nBitte melden Sie sich mit "
     L"Administratorrechten an, schließen Sie alle Instanzen von Zenthra und versuchen Sie es erneut.",
     L"Soit le compte utilisateur Windows actuel ne dispose pas des droits suffisants pour installer le "
     L"correctif, soit les fichiers de Zenthra sont en cours d'utilisation.\nVeuillez vous connecter avec un "
     L"accès administrateur, fermer toutes les instances de Zenthra et réessayer.",
     L"Либо у текущей учётной записи Windows недостаточно прав для установки обновления, либо файлы Zenthra "
     L"используются.\nВойдите в систему с правами администратора, закройте все экземпляры Zenthra и "
     L"повторите попытку."},
    {134, L"Requires Administrator Privileges", L"Administratorrechte erforderlich",
     L"Droits d'administrateur requis", L"Требуются права администратора"},
    {135, L"Failed to add ip address ", L"Fehler beim Hinzufügen der IP-Adresse ",
     L"Échec de l'ajout de l'adresse IP ", L"Не удалось добавить IP-адрес "},
    {136, L"Failed to read list of servers from ", L"Fehler beim Lesen der Serverliste aus ",
     L"Impossible de lire la liste des serveurs depuis ", L"Не удалось прочитать список серверов из "},
    {137, L"Please login with Administrative access and try again.",
     L"Bitte melden Sie sich mit Administratorrechten an und versuchen Sie es erneut.",
     L"Veuillez vous connecter avec un accès administrateur et réessayer.",
     L"Войдите в систему с правами администратора и повторите попытку."},
    {138, L"Error creating process, code: ", L"Fehler beim Erstellen des Prozesses, Code: ",
     L"Erreur lors de la création du processus, code : ", L"Ошибка создания процесса, код: "},
    {139, L"Could not start the unpacker", L"Das Entpackprogramm konnte nicht gestartet werden",
     L"Impossible de lancer le programme de décompression", L"Не удалось запустить распаковщик"},
    {140, L"Failed to unpack the patch file", L"Die Patchdatei konnte nicht entpackt werden",
     L"Échec de la décompression du fichier de correctif", L"Не удалось распаковать файл обновления"},
    {141, L"Searching for patches...", L"Suche nach Patches...", L"Recherche de correctifs...",
     L"Поиск обновлений..."},
    {142, L"Client is at the final version: ", L"Der Client hat bereits die Endversion: ",
     L"Le client est déjà à la version finale : ", L"Клиент уже имеет конечную версию: "},
    {143, L"No (more) patches at server for version: ",
     L"Keine (weiteren) Patches auf dem Server für Version: ",
     L"Aucun (autre) correctif sur le serveur pour la version : ",
     L"На сервере нет (больше) обновлений для версии: "},
    {144,
     L"Unable to determine the size of the patch file. Possible problem with local proxy or firewall "
     L"software.",
     L"Die Größe der Patchdatei konnte nicht ermittelt werden. Möglicherweise liegt ein Problem mit einem "
     L"lokalen Proxy oder einer Firewall-Software vor.",
     L"Impossible de déterminer la taille du fichier de correctif. Problème possible avec un proxy local ou "
     L"un "
     L"logiciel pare-feu.",
     L"Не удалось определить размер файла обновления. Возможно, мешает локальный прокси-сервер или "
     L"брандмауэр."},
    {145, L"Unable to create temporary file.", L"Temporäre Datei konnte nicht erstellt werden.",
     L"Impossible de créer le fichier temporaire.", L"Не удалось создать временный файл."},
    {146, L"Unable to create temporary directory.", L"Temporäres Verzeichnis konnte nicht erstellt werden.",
     L"Impossible de créer le répertoire temporaire.", L"Не удалось создать временный каталог."},
    {147, L"Downloading patch file...", L"Patchdatei wird heruntergeladen...",
     L"Téléchargement du fichier de correctif...", L"Загрузка файла обновления..."},
    {148, L"Patch download failed.", L"Download des Patches fehlgeschlagen.",
     L"Échec du téléchargement du correctif.", L"Не удалось загрузить обновление."},
    {149, L"Unpacking patch file...", L"Patchdatei wird entpackt...",
     L"Décompression du fichier de correctif...", L"Распаковка файла обновления..."},
    {150, L"Failed to extract the patch archive.", L"Das Patcharchiv konnte nicht extrahiert werden.",
     L"Échec de l'extraction de l'archive du correctif.", L"Не удалось извлечь архив обновления."},
    {151, L"Patching...\n", L"Patch wird installiert...\n", L"Application du correctif...\n",
     L"Установка обновления...\n"},
    {152, L"\nFailed to apply the patch: ", L"\nDer Patch konnte nicht angewendet werden: ",
     L"\nÉchec de l'application du correctif : ", L"\nНе удалось применить обновление: "},
    {153, L"\nFailed to update unins000.dat after the patch: ",
     L"\nunins000.dat konnte nach dem Patch nicht aktualisiert werden: ",
     L"\nÉchec de la mise à jour de unins000.dat après le correctif : ",
     L"\nНе удалось обновить unins000.dat после установки обновления: "},
    {154, L"Patching requires Administrator privileges.",
     L"Zum Patchen sind Administratorrechte erforderlich.",
     L"L'installation du correctif nécessite des droits d'administrateur.",
     L"Для установки обновления требуются права администратора."},
    {157, L"Unable to patch - files in use.", L"Patchen nicht möglich - Dateien werden verwendet.",
     L"Impossible d'appliquer le correctif - fichiers en cours d'utilisation.",
     L"Невозможно установить обновление - файлы используются."},
    {158,
     L"One or more Zenthra-related executables are currently running. Please ensure that all instances of "
     L"Zenthra, Kitbench, ZenthraUtil and the Launcher are closed and then retry patching.",
     L"Ein oder mehrere Programme von Zenthra laufen gerade. Bitte schließen Sie alle Instanzen von Zenthra, "
     L"Kitbench, ZenthraUtil und dem Launcher und starten Sie den Patchvorgang dann erneut.",
     L"Un ou plusieurs programmes liés à Zenthra sont en cours d'exécution. Veuillez fermer toutes les "
     L"instances de Zenthra, Kitbench, ZenthraUtil et du Launcher, puis relancer la mise à jour.",
     L"Запущена одна или несколько программ Zenthra. Закройте все экземпляры Zenthra, Kitbench, ZenthraUtil "
     L"и Launcher, а затем повторите установку обновления."},
    {159, L"Files In Use", L"Dateien in Verwendung", L"Fichiers en cours d'utilisation",
     L"Файлы используются"},
    {160, L"Repair isn't implemented!", L"Die Reparatur ist nicht implementiert!",
     L"La réparation n'est pas implémentée !", L"Восстановление не реализовано!"},
    {161, L"Neither local file nor patch server. Nothing to do.",
     L"Weder lokale Datei noch Patchserver. Nichts zu tun.",
     L"Ni fichier local ni serveur de correctifs. Rien à faire.",
     L"Нет ни локального файла, ни сервера обновлений. Делать нечего."},
    {162, L"Patching completed.", L"Patchvorgang abgeschlossen.", L"Mise à jour terminée.",
     L"Обновление завершено."},
    {163, L"Patching aborted.", L"Patchvorgang abgebrochen.", L"Mise à jour interrompue.",
     L"Обновление прервано."},
    {164, L"Patch Installer Version: ", L"Version des Patch-Installers: ",
     L"Version du programme d'installation des correctifs : ", L"Версия установщика обновлений: "},
    {165, L"ManualPatchPath:      ", L"Manueller Patchpfad:      ", L"Chemin manuel du correctif :      ",
     L"Путь к обновлению вручную:      "},
    {166, L"Patching Zenthra install from version ", L"Zenthra-Installation wird aktualisiert von Version ",
     L"Mise à jour de l'installation de Zenthra depuis la version ",
     L"Обновление установки Zenthra с версии "},
    {167, L"Standalone mode.\n", L"Eigenständiger Modus.\n", L"Mode autonome.\n", L"Автономный режим.\n"},
    {168, L"Download mode.\n", L"Download-Modus.\n", L"Mode téléchargement.\n", L"Режим загрузки.\n"},
    {169, L"Repair client mode.\n", L"Reparaturmodus.\n", L"Mode client de réparation.\n",
     L"Режим клиента восстановления.\n"},
    {170, L"Patch server candidate: ", L"Möglicher Patchserver: ", L"Serveur de correctifs candidat : ",
     L"Возможный сервер обновлений: "},
    {171, L"Patching install:", L"Zu patchende Installation:", L"Installation à mettre à jour :",
     L"Обновляемая установка:"},
    {172, L"Repairing install:", L"Zu reparierende Installation:", L"Installation à réparer :",
     L"Восстанавливаемая установка:"},
    {173, L"Repair", L"Reparieren", L"Réparer", L"Восстановить"},
    {174, L"Download Progress %lu kB of %lu kB, %lu hr %lu min remaining",
     L"Download: %lu kB von %lu kB, noch %lu Std. %lu Min.",
     L"Téléchargement : %lu Ko sur %lu Ko, %lu h %lu min restantes",
     L"Загрузка: %lu КБ из %lu КБ, осталось %lu ч %lu мин"},
    {175, L"Download Progress %lu kB of %lu kB, %lu min remaining",
     L"Download: %lu kB von %lu kB, noch %lu Min.", L"Téléchargement : %lu Ko sur %lu Ko, %lu min restantes",
     L"Загрузка: %lu КБ из %lu КБ, осталось %lu мин"},
    {176, L"about:blank", L"about:blank", L"about:blank", L"about:blank"},
    {177, L"PhysX wasn't detected on your system. This is needed to run Zenthra.",
     L"PhysX wurde auf Ihrem System nicht gefunden. Es wird zum Ausführen von Zenthra benötigt.",
     L"PhysX n'a pas été détecté sur votre système. Il est nécessaire pour exécuter Zenthra.",
     L"PhysX не обнаружен в системе. Он необходим для запуска Zenthra."},
    {178, L"Unable to extract the patch data from this patch file.",
     L"Die Patchdaten konnten nicht aus dieser Patchdatei extrahiert werden.",
     L"Impossible d'extraire les données de correctif de ce fichier.",
     L"Не удалось извлечь данные обновления из этого файла."},
    {179, L"This patch file is not applicable to your current installation version (%s).",
     L"Diese Patchdatei passt nicht zu Ihrer installierten Version (%s).",
     L"Ce fichier de correctif ne s'applique pas à la version actuellement installée (%s).",
     L"Этот файл обновления не подходит для установленной версии (%s)."},
    {180, L"Patching from %s to %s.", L"Patch von %s auf %s.", L"Mise à jour de %s vers %s.",
     L"Обновление с %s до %s."},
    {181, L"File error while reading patch data.", L"Dateifehler beim Lesen der Patchdaten.",
     L"Erreur de fichier lors de la lecture des données du correctif.",
     L"Ошибка файла при чтении данных обновления."},
    {184, L"This patch file is not applicable to your current installation version.",
     L"Diese Patchdatei passt nicht zu Ihrer installierten Version.",
     L"Ce fichier de correctif ne s'applique pas à la version actuellement installée.",
     L"Этот файл обновления не подходит для установленной версии."},
    {185, L"There are no more patches for this build.", L"Für diesen Build gibt es keine weiteren Patches.",
     L"Il n'y a plus de correctifs pour cette version.", L"Для этой сборки больше нет обновлений."},
    {187, L"Ready to install from local patch file.", L"Bereit zur Installation aus der lokalen Patchdatei.",
     L"Prêt à installer depuis le fichier de correctif local.",
     L"Готово к установке из локального файла обновления."},
    {188, L"Current version: %s.", L"Aktuelle Version: %s.", L"Version actuelle : %s.",
     L"Текущая версия: %s."},
    {189, L"Target version: %s.", L"Zielversion: %s.", L"Version cible : %s.", L"Целевая версия: %s."},
    {190, MSG_APPLY_UPDATE, L"Update installieren", L"Installer la mise à jour", L"Установить обновление"},
    {191, MSG_CANCEL, L"Abbrechen", L"Annuler", L"Отмена"},
    {192, MSG_EXIT, L"Beenden", L"Quitter", L"Выход"},
    {193, MSG_CONFIRM_CANCEL, L"Möchten Sie wirklich abbrechen?", L"Voulez-vous vraiment annuler ?",
     L"Вы действительно хотите отменить?"},
    {194, MSG_CANCELLING, L"Patchvorgang wird abgebrochen...", L"Annulation de la mise à jour...",
     L"Отмена обновления..."},
    {195, MSG_BROWSE_INSTALL_PATH, L"Pfad der neuen Version auswählen",
     L"Sélectionner le chemin de la nouvelle version", L"Выберите путь к новой версии"},
    {196, MSG_PATCH_FILE_OPEN_FAILED, L"Die Patchdatei konnte nicht zum Schreiben geöffnet werden: ",
     L"Impossible d'ouvrir le fichier de correctif en écriture : ",
     L"Не удалось открыть файл обновления для записи: "},
    {197, MSG_PATCH_DOWNLOAD_FAILED, L"Patchdatei konnte nicht heruntergeladen werden: ",
     L"Impossible de télécharger le fichier de correctif : ", L"Не удалось загрузить файл обновления: "},
    {198, MSG_NO_PATCH_SERVER, L"Keine Verbindung zu einem Patchserver möglich.",
     L"Impossible de se connecter à un serveur de correctifs.",
     L"Не удалось подключиться ни к одному серверу обновлений."},
    {199, MSG_SUCCESS_SUFFIX, L"... Erfolgreich", L"... Réussi", L"... Успешно"},
    {200, MSG_FAILED_SUFFIX, L"... Fehlgeschlagen", L"... Échec", L"... Ошибка"},
    {201, MSG_CREATE_DIRECTORY_FAILED, L"Verzeichnis konnte nicht erstellt werden: ",
     L"Impossible de créer le répertoire : ", L"Не удалось создать каталог: "},
    {202, MSG_DIFF_COMMAND, L"Diff-Befehl: ", L"Commande diff : ", L"Команда diff: "},
    {203, MSG_CREATE_PROCESS_FAILED, L"Der Prozess konnte nicht erstellt werden",
     L"Impossible de créer le processus", L"Не удалось создать процесс"},
    {204, MSG_BZIP2_COMMAND, L"Bzip2-Befehl: ", L"Commande bzip2 : ", L"Команда bzip2: "},
    {205, MSG_ARCHIVE_COMMAND, L"Archivbefehl: ", L"Commande d'archivage : ", L"Команда архивации: "},
    {206, MSG_THE_FILE, L"Die Datei: ", L"Le fichier : ", L"Файл: "},
    {207, MSG_NOT_OPENED_FOR_WRITING, L" konnte nicht zum Schreiben geöffnet werden",
     L" n'a pas pu être ouvert en écriture", L" не удалось открыть для записи"},
    {208, MSG_IDENTICAL, L"Identisch: ", L"Identique : ", L"Совпадает: "},
    {209, MSG_CHECKSUM_LABEL, L" Prüfsumme:", L" somme de contrôle :", L" контрольная сумма:"},
    {210, MSG_PATCHING_FILE, L"Patche: ", L"Mise à jour : ", L"Обновление: "},
    {211, MSG_ELLIPSIS, L"...", L"...", L"..."},
    {212, MSG_TO_BE_ADDED, L"Hinzuzufügen: ", L"À ajouter : ", L"Будет добавлен: "},
    {213, MSG_TO_BE_DELETED, L"Zu löschen: ", L"À supprimer : ", L"Будет удалён: "},
    {214, MSG_WRITE_FILE_FAILED, L"Datei konnte nicht geschrieben werden: ",
     L"Impossible d'écrire le fichier : ", L"Не удалось записать файл: "},
    {215, MSG_PROPERLY, L" korrekt", L" correctement", L" корректно"},
    {216, MSG_ADDING, L"Füge hinzu: ", L"Ajout : ", L"Добавление: "},
    {217, MSG_ADD_FAILED, L"Hinzufügen fehlgeschlagen: ", L"Échec de l'ajout : ", L"Не удалось добавить: "},
    {218, MSG_REMOVING, L"Entferne: ", L"Suppression : ", L"Удаление: "},
    {219, MSG_DELETE_FAILED, L"Konnte nicht gelöscht werden: ", L"Impossible de supprimer : ",
     L"Не удалось удалить: "},
    {220, MSG_ALREADY_REMOVED, L"Datei wurde anscheinend bereits entfernt: ",
     L"Le fichier semble déjà supprimé : ", L"Файл, по-видимому, уже удалён: "},
    {221, MSG_COPY_FAILED, L"Datei konnte nicht kopiert werden: ", L"Impossible de copier le fichier : ",
     L"Не удалось скопировать файл: "},
    {222, MSG_CHECKSUM_FAILED, L"Prüfsumme der vorhandenen Datei konnte nicht berechnet werden: ",
     L"Impossible de calculer la somme de contrôle du fichier existant : ",
     L"Не удалось вычислить контрольную сумму существующего файла: "},
    {223, MSG_ALREADY_PATCHED, L"Vorhandene Datei wurde anscheinend bereits gepatcht: ",
     L"Le fichier existant semble déjà mis à jour : ", L"Существующий файл, по-видимому, уже обновлён: "},
    {224, MSG_FILE_DAMAGED, L"Vorhandene Datei ist beschädigt und kann nicht gepatcht werden: ",
     L"Le fichier existant est endommagé et ne peut pas être mis à jour : ",
     L"Существующий файл повреждён и не может быть обновлён: "},
    {225, MSG_CREATING_PROCESS_FAILED, L"Fehler beim Erstellen des Prozesses",
     L"Échec de la création du processus", L"Ошибка при создании процесса"},
    {226, MSG_PATCH_COMMAND_FAILED, L"Fehlgeschlagener Patchbefehl: ",
     L"Échec de la commande de correctif : ", L"Ошибка команды обновления: "},
    {227, MSG_PATCH_ARGUMENTS_MISSING, L"Zu wenige Argumente zum Patchen der Datei angegeben",
     L"Arguments insuffisants pour mettre à jour le fichier",
     L"Недостаточно аргументов для обновления файла"},
    {228, MSG_DATA_FILE_OPEN_FAILED, L"Datendatei %s konnte nicht zum Lesen geöffnet werden.",
     L"Impossible d'ouvrir le fichier de données %s en lecture.",
     L"Не удалось открыть файл данных %s для чтения."},
    {229, MSG_DIFF_FILE_OPEN_FAILED, L"Patchdatei %s konnte nicht zum Lesen geöffnet werden.",
     L"Impossible d'ouvrir le fichier de correctif %s en lecture.",
     L"Не удалось открыть файл обновления %s для чтения."},
    {230, MSG_OUTPUT_FILE_OPEN_FAILED, L"Ausgabedatei konnte nicht zum Schreiben geöffnet werden.",
     L"Impossible d'ouvrir le fichier de sortie en écriture.",
     L"Не удалось открыть выходной файл для записи."},
    {231, MSG_OK_FAILED_COUNTS, L"Erfolgreich: %d Fehlgeschlagen: %d", L"Réussis : %d Échecs : %d",
     L"Успешно: %d Ошибок: %d"},
    {232, MSG_COULD_NOT_OPEN, L"Konnte nicht geöffnet werden: ", L"Impossible d'ouvrir : ",
     L"Не удалось открыть: "},
    {233, MSG_UNKNOWN_PATCH_ERROR, L"Unbekannter Fehler (%d) beim Patchen der Datei %s",
     L"Une erreur inconnue (%d) s'est produite lors de la mise à jour du fichier %s",
     L"Неизвестная ошибка (%d) при обновлении файла %s"},
    {234, MSG_FOR_READING_MAYBE_MISSING, L" zum Lesen. Die Datei ist möglicherweise nicht vorhanden",
     L" en lecture. Le fichier est peut-être absent", L" для чтения. Возможно, файл отсутствует"},
    {235, MSG_FILE_DOWNLOAD_FAILED, L"Datei konnte nicht heruntergeladen werden: ",
     L"Impossible de télécharger le fichier : ", L"Не удалось загрузить файл: "},
    {236, MSG_CHECKSUM_FILE_READ_FAILED, L"Prüfsummendatei konnte nicht gelesen werden: ",
     L"Impossible de lire le fichier de sommes de contrôle : ",
     L"Не удалось прочитать файл контрольных сумм: "},
    {237, MSG_REPLACE_MISSING_FILE, L"Fehlende Datei muss ersetzt werden: ",
     L"Fichier manquant à remplacer : ", L"Требуется заменить отсутствующий файл: "},
    {238, MSG_REPLACE_MODIFIED_FILE, L"Geänderte Datei muss ersetzt werden: ",
     L"Fichier modifié à remplacer : ", L"Требуется заменить изменённый файл: "},
    {239, MSG_ABORTING, L"Abbruch.", L"Abandon.", L"Прерывание."},
    {240, L"Insufficient disk space available for patching. Please ensure that at least %dMB are available.",
     L"Nicht genügend Speicherplatz zum Patchen. Bitte stellen Sie sicher, dass mindestens %d MB frei sind.",
     L"Espace disque insuffisant pour la mise à jour. Veuillez vous assurer qu'au moins %d Mo sont "
     L"disponibles.",
     L"Недостаточно места на диске для установки обновления. Убедитесь, что свободно не менее %d МБ."},
    {241, L"Checking for available disk space for patching.",
     L"Freier Speicherplatz für den Patch wird geprüft.",
     L"Vérification de l'espace disque disponible pour la mise à jour.",
     L"Проверка свободного места на диске для обновления."},
    {242,
     L"Patch installer is unable to determine whether sufficient disk space is available for this "
     L"installation. "
     L"Patching may fail if insufficient disk space is available.",
     L"Der Patch-Installer kann nicht feststellen, ob genügend Speicherplatz für diese Installation "
     L"verfügbar "
     L"ist. Der Patchvorgang kann fehlschlagen, wenn nicht genug Speicherplatz frei ist.",
     L"Le programme d'installation ne peut pas déterminer si l'espace disque disponible est suffisant pour "
     L"cette installation. La mise à jour peut échouer si l'espace disque est insuffisant.",
     L"Установщику обновлений не удалось определить, достаточно ли места на диске для этой установки. Если "
     L"места не хватит, обновление может завершиться ошибкой."},
    {243, MSG_CONFIRM_CANCEL_AFTER_INSTALL,
     L"Warnung: Ein oder mehrere Patches wurden bereits erfolgreich installiert; ein Abbruch jetzt macht "
     L"diese "
     L"Änderungen nicht rückgängig.\nAußerdem muss die Asset-Datenbank noch aktualisiert werden, bevor "
     L"Zenthra "
     L"gespielt werden kann.\nMöchten Sie wirklich abbrechen?",
     L"Attention : un ou plusieurs correctifs ont déjà été installés avec succès ; annuler maintenant ne "
     L"reviendra pas sur ces modifications.\nDe plus, la base de données des ressources devra encore être "
     L"mise "
     L"à jour avant de pouvoir jouer à Zenthra.\nVoulez-vous vraiment annuler ?",
     L"Внимание: одно или несколько обновлений уже успешно установлены, и отмена сейчас не отменит этих "
     L"изменений.\nКроме того, перед запуском Zenthra всё равно потребуется обновить базу данных "
     L"ресурсов.\nВы действительно хотите отменить?"},
    {244,
     L"This patch installer requires at least Service Pack 3 for Windows XP. \nThe patch can be retried once "
     L"the "
     L"Service Pack is installed.",
     L"Dieser Patch-Installer benötigt mindestens Service Pack 3 für Windows XP. \nDer Patch kann erneut "
     L"versucht werden, sobald das Service Pack installiert ist.",
     L"Ce programme d'installation nécessite au moins le Service Pack 3 pour Windows XP. \nVous pourrez "
     L"réessayer une fois le Service Pack installé.",
     L"Для этого установщика обновлений требуется Windows XP с Service Pack 3 или новее. \nПовторите "
     L"установку после установки Service Pack."},
    {255,
     L"This version of Zenthra requires the August 2009 release of DirectX9. \nThe patch can be retried once "
     L"DirectX is updated.",
     L"Diese Version von Zenthra benötigt DirectX9 in der Ausgabe vom August 2009. \nDer Patch kann erneut "
     L"versucht werden, sobald DirectX aktualisiert ist.",
     L"Cette version de Zenthra nécessite la version d'août 2009 de DirectX9. \nVous pourrez réessayer une "
     L"fois DirectX mis à jour.",
     L"Для этой версии Zenthra требуется DirectX9 версии от августа 2009 года. \nПовторите установку после "
     L"обновления DirectX."},
};

// Being constexpr lets the static_assert run it at compile time. Requiring a strictly increasing
// id proves both the sorted order that lower_bound needs and that no id appears twice.
constexpr bool IsOrderedById()
{
    // Compares each entry with the one before it, starting at the second, so a table of one entry
    // passes trivially.
    for (size_t i = 1; i < std::size(MESSAGES); ++i) {
        // The `>=` rejects equal neighbours as well, so a duplicated id such as two entries of 150
        // fails just like a descending pair.
        if (MESSAGES[i - 1].id >= MESSAGES[i].id)
            return false;
    }
    return true;
}
// Inserting an entry out of order, or reusing an id, stops the build here instead of making
// LoadMessage miss entries at run time.
static_assert(IsOrderedById(), "the message table must be ordered by id, each id once");

// Maps a language code to the matching column of the entry.
const wchar_t* TextIn(const MessageEntry& entry, int32_t language)
{
    switch (language) {
    case LANGUAGE_ENGLISH:
        return entry.english;
    case LANGUAGE_GERMAN:
        return entry.german;
    case LANGUAGE_FRENCH:
        return entry.french;
    case LANGUAGE_RUSSIAN:
        return entry.russian;
    // Any other code, LANGUAGE_USER included, gives null, so callers must resolve LANGUAGE_USER
    // first. LoadMessage turns the null into an empty string.
    default:
        return nullptr;
    }
}

} // namespace

// Picks the language from the first of LC_ALL, LC_MESSAGES and LANG that is set and non-empty. For
// example, LC_ALL="" with LANG="fr_FR.UTF-8" skips LC_ALL and yields French.
int32_t UserMessageLanguage()
{
    const char* locale = nullptr;
    // The fixed order means a set LC_ALL overrides LC_MESSAGES and LANG, even when those name
    // another language.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty value counts as unset and the search moves on to the next variable.
        if (value != nullptr && value[0] != '\0') {
            locale = value;
            break;
        }
    }
    // With none of the three set, English is used.
    if (locale == nullptr)
        return LANGUAGE_ENGLISH;
    // Only the first two characters are compared, case-sensitively. "de_AT" gives German, while
    // "DE", "C", "POSIX" or "en_GB" all fall through to English.
    if (std::strncmp(locale, "de", 2) == 0)
        return LANGUAGE_GERMAN;
    if (std::strncmp(locale, "fr", 2) == 0)
        return LANGUAGE_FRENCH;
    if (std::strncmp(locale, "ru", 2) == 0)
        return LANGUAGE_RUSSIAN;
    // Any locale whose prefix is not one of the three translations also ends up in English.
    return LANGUAGE_ENGLISH;
}

// A view over the static array, so it stays valid for the whole run and needs no copy.
std::span<const MessageEntry> MessageTable()
{
    return MESSAGES;
}

// Returns an owned copy of the text. The language is resolved anew on each call, so changes to
// g_messageLanguage or to the environment take effect on the next lookup.
std::wstring LoadMessage(int id)
{
    // Relaxed order is enough because only the integer itself is read, not other data published
    // with it.
    int32_t language = g_messageLanguage.load(std::memory_order_relaxed);
    // LANGUAGE_USER is a request to follow the locale, not a table column, so it is replaced
    // before TextIn is asked.
    if (language == LANGUAGE_USER)
        language = UserMessageLanguage();
    // lower_bound returns the first entry whose id is not below the wanted one. For id 133, which
    // is absent between 132 and 134, it lands on the entry for 134.
    const auto entry = std::lower_bound(std::begin(MESSAGES), std::end(MESSAGES), id,
                                        [](const MessageEntry& e, int wanted) { return e.id < wanted; });
    // Checks for the end before dereferencing, then rejects a neighbour of a missing id, such as
    // the 134 found for 133, so unknown ids give an empty string.
    if (entry == std::end(MESSAGES) || entry->id != id)
        return std::wstring();
    // Null here means the resolved language has no column in the table.
    const wchar_t* text = TextIn(*entry, language);
    // Builds the string from the table's static text.
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// The buffer must have room for MESSAGE_BUFFER_LENGTH wide characters. The return value is the
// number of characters copied, without the terminator, and is smaller than the text's size when
// the text was cut.
size_t LoadMessageInto(int id, wchar_t* buffer)
{
    // Goes through LoadMessage, so language resolution and the empty result for unknown ids are
    // the same as there.
    const std::wstring text = LoadMessage(id);
    // Keeps one slot free for the terminator. A text longer than the buffer is cut at
    // MESSAGE_BUFFER_LENGTH - 1 characters, which can split a printf placeholder at the end.
    const size_t length = std::min(text.size(), MESSAGE_BUFFER_LENGTH - 1);
    std::wmemcpy(buffer, text.data(), length);
    // Terminates in every case. An unknown id gives length 0 and an empty string in buffer[0].
    buffer[length] = L'\0';
    return length;
}

} // namespace VexaPatch

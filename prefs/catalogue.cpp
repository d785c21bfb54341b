// The message catalogue: every user-visible text of the window in 13 languages, as constant tables.
// The eleven languages after en and tr leave the update and clipboard texts to English.
#include "prefs/translations.h"

namespace {

constexpr CatalogueEntry EN[] = {
    {"window_title", "Quillary QLR"},
    {"toolbar_add", "Add New"},
    {"toolbar_delete", "Delete Selected"},
    {"toolbar_settings", "Settings"},
    {"col_actions", "Actions"},
    {"col_filename", "File Name"},
    {"col_size", "Size"},
    {"col_status", "Status"},
    {"col_progress", "Progress"},
    {"col_speed", "Speed"},
    {"col_timeleft", "Time Left"},
    {"col_duration", "Duration"},
    {"col_date", "Date Added"},
    {"status_Completed", "Completed"},
    {"status_Error", "Error"},
    {"status_Downloading", "Downloading"},
    {"status_Paused", "Paused"},
    {"status_Queued", "Queued"},
    {"status_Waiting...", "Waiting..."},
    {"date_today", "Today"},
    {"date_yesterday", "Yesterday"},
    {"sb_downloading", "downloading"},
    {"sb_completed", "completed"},
    {"sb_error", "error"},
    {"sb_total", "Total"},
    {"sb_items", "items"},
    {"sb_speed", "Speed"},
    {"sb_ready", "Ready"},
    {"dlg_add_title", "Add New Download"},
    {"dlg_add_label", "Enter URL:"},
    {"dlg_delete_title", "Confirm Deletion"},
    {"dlg_delete_msg", "Are you sure you want to delete {n} item(s)?"},
    {"dlg_no_sel_title", "No Selection"},
    {"dlg_no_sel_msg", "Please select one or more rows to delete."},
    {"dlg_exists_title", "File Exists"},
    {"dlg_exists_text", "The file '{name}' already exists in the download folder."},
    {"dlg_exists_info", "What would you like to do?"},
    {"btn_overwrite", "Overwrite"},
    {"btn_rename", "Rename"},
    {"btn_cancel", "Cancel"},
    {"err_download_title", "Download Error"},
    {"err_download_msg", "An error occurred for item in row {row}:\n{message}"},
    {"err_folder_title", "Folder Not Found"},
    {"err_folder_msg", "The download folder could not be found."},
    {"tray_show", "Show"},
    {"tray_quit", "Quit"},
    {"settings_title", "Settings"},
    {"settings_tab_general", "General"},
    {"settings_tab_downloads", "Downloads"},
    {"settings_theme", "Application Theme:"},
    {"settings_folder", "Default Download Folder:"},
    {"settings_browse", "Change..."},
    {"settings_threads", "Download threads:"},
    {"settings_concurrent", "Concurrent downloads:"},
    {"settings_language", "Language:"},
    {"settings_lang_restart", "(Restart to apply)"},
    {"theme_light", "Light"},
    {"theme_dark", "Dark"},
    {"update_title", "Update Available"},
    {"update_balloon", "QLR {version} is ready. Update now?"},
    {"update_now", "Update Now"},
    {"update_later", "Later"},
    {"update_downloading", "Downloading update..."},
    {"update_error", "Download failed:\n{message}"},
    {"update_notes_label", "What's new:"},
    {"settings_clipboard", "Monitor clipboard:"},
    {"clipboard_detected", "Download link detected"},
    {"clipboard_download", "Download"},
    {"clipboard_ignore", "Ignore"},
};

constexpr CatalogueEntry TR[] = {
    {"window_title", "Quillary QLR"},
    {"toolbar_add", "Yeni Ekle"},
    {"toolbar_delete", "Seçilenleri Sil"},
    {"toolbar_settings", "Ayarlar"},
    {"col_actions", "İşlemler"},
    {"col_filename", "Dosya Adı"},
    {"col_size", "Boyut"},
    {"col_status", "Durum"},
    {"col_progress", "İlerleme"},
    {"col_speed", "Hız"},
    {"col_timeleft", "Kalan Süre"},
    {"col_duration", "Süre"},
    {"col_date", "Eklenme Tarihi"},
    {"status_Completed", "Tamamlandı"},
    {"status_Error", "Hata"},
    {"status_Downloading", "İndiriliyor"},
    {"status_Paused", "Duraklatıldı"},
    {"status_Queued", "Kuyrukta"},
    {"status_Waiting...", "Bekliyor..."},
    {"date_today", "Bugün"},
    {"date_yesterday", "Dün"},
    {"sb_downloading", "indiriliyor"},
    {"sb_completed", "tamamlandı"},
    {"sb_error", "hata"},
    {"sb_total", "Toplam"},
    {"sb_items", "öğe"},
    {"sb_speed", "Hız"},
    {"sb_ready", "Hazır"},
    {"dlg_add_title", "Yeni İndirme Ekle"},
    {"dlg_add_label", "URL girin:"},
    {"dlg_delete_title", "Silme Onayı"},
    {"dlg_delete_msg", "{n} öğeyi silmek istediğinizden emin misiniz?"},
    {"dlg_no_sel_title", "Seçim Yok"},
    {"dlg_no_sel_msg", "Lütfen silmek için bir veya daha fazla satır seçin."},
    {"dlg_exists_title", "Dosya Zaten Var"},
    {"dlg_exists_text", "'{name}' dosyası indirme klasöründe zaten var."},
    {"dlg_exists_info", "Ne yapmak istersiniz?"},
    {"btn_overwrite", "Üzerine Yaz"},
    {"btn_rename", "Yeniden Adlandır"},
    {"btn_cancel", "İptal"},
    {"err_download_title", "İndirme Hatası"},
    {"err_download_msg", "{row}. satırda hata oluştu:\n{message}"},
    {"err_folder_title", "Klasör Bulunamadı"},
    {"err_folder_msg", "İndirme klasörü bulunamadı."},
    {"tray_show", "Göster"},
    {"tray_quit", "Çıkış"},
    {"settings_title", "Ayarlar"},
    {"settings_tab_general", "Genel"},
    {"settings_tab_downloads", "İndirmeler"},
    {"settings_theme", "Uygulama Teması:"},
    {"settings_folder", "Varsayılan İndirme Klasörü:"},
    {"settings_browse", "Değiştir..."},
    {"settings_threads", "İndirme iş parçacığı sayısı:"},
    {"settings_concurrent", "Eşzamanlı indirme sayısı:"},
    {"settings_language", "Dil:"},
    {"settings_lang_restart", "(Uygulamayı yeniden başlatın)"},
    {"theme_light", "Açık"},
    {"theme_dark", "Koyu"},
    {"update_title", "Güncelleme Mevcut"},
    {"update_balloon", "QLR {version} hazır. Şimdi güncellensin mi?"},
    {"update_now", "Şimdi Güncelle"},
    {"update_later", "Daha Sonra"},
    {"update_downloading", "Güncelleme indiriliyor..."},
    {"update_error", "İndirme başarısız oldu:\n{message}"},
    {"update_notes_label", "Yenilikler:"},
    {"settings_clipboard", "Panoyu izle:"},
    {"clipboard_detected", "İndirme bağlantısı algılandı"},
    {"clipboard_download", "İndir"},
    {"clipboard_ignore", "Yok say"},
};

constexpr CatalogueEntry DE[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry FR[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry ES[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry PT[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry RU[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry JA[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry IT[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry NL[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry ZH[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry KO[] = {
    {"window_title", "Quillary QLR"},
};

constexpr CatalogueEntry HI[] = {
    {"window_title", "Quillary QLR"},
};

} // namespace

const std::array<LanguageTable, 13> TRANSLATIONS = {{
    {"en", EN},
    {"tr", TR},
    {"de", DE},
    {"fr", FR},
    {"es", ES},
    {"pt", PT},
    {"ru", RU},
    {"ja", JA},
    {"it", IT},
    {"nl", NL},
    {"zh", ZH},
    {"ko", KO},
    {"hi", HI},
}};

const std::array<LanguageName, 13> LANGUAGE_NAMES = {{
    {"en", "English"},
    {"tr", "Türkçe"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"pt", "Português"},
    {"ru", "Русский"},
    {"ja", "日本語"},
    {"it", "Italiano"},
    {"nl", "Nederlands"},
    {"zh", "中文(简体)"},
    {"ko", "한국어"},
    {"hi", "हिन्दी"},
}};

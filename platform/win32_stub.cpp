// Placeholder translation unit: on Windows the platform is <windows.h> itself.

// Settings library.

// The two languages of the text tables.
export type Language = 'de' | 'en';

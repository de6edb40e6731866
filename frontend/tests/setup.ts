// jsdom lacks a few browser pieces the components touch.
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};

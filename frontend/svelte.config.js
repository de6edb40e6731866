// Components use TypeScript only for type annotations, which Svelte 5 strips itself.
export default {};
